# Turns Emscripten's output into the served pair: the generated module factory with the
# hand-written loader half appended (its own default export replaces the factory's), and
# the .wasm under the name the loader fetches.
file(READ "${RAW_JS}" generated)
set(factory_export "export default createBrenvikModule;")
string(FIND "${generated}" "${factory_export}" at REVERSE)
if(at EQUAL -1)
  message(FATAL_ERROR "finish_loader: '${factory_export}' not found in ${RAW_JS}")
endif()
string(SUBSTRING "${generated}" 0 ${at} head)
string(LENGTH "${factory_export}" export_length)
math(EXPR tail_at "${at} + ${export_length}")
string(SUBSTRING "${generated}" ${tail_at} -1 tail)
file(READ "${LOADER_JS}" loader)
file(WRITE "${OUT_JS}" "${head}${tail}${loader}")
file(COPY_FILE "${RAW_WASM}" "${OUT_WASM}")
