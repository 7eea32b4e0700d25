// Decode + re-encode of upstream answers: our table-driven reader and sorted writer
// against Boost.JSON's generic parse + serialize of the same bytes. Then the answers the
// routes make from the same documents written as the service writes them (members sorted):
// passed on after a canonical scan, against decoded and written again.
//
//   upstream_decode_bench                      Google Benchmark run (MB/s)
//   upstream_decode_bench --once <case> <n>    decode <n> times and exit (for cachegrind;
//                                              cases: {ours,boost,passed,decoded}-{latest,series})

#include "bench/upstream_documents.hpp"
#include "common/json_canonical.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "server/routes/records_answer.hpp"
#include "server/routes/series_answer.hpp"
#include "server/upstream/records.hpp"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace brenvik;

// The function-local static is built on the first call and lives until exit, so callers may keep
// the reference or a pointer to it. Google Benchmark may enter a benchmark function several times
// while it settles the iteration count, and later entries reuse the same bytes.
const std::string& latest_doc() {
    static const std::string doc = bench::client_latest_document(600);
    return doc;
}
const std::string& series_doc() {
    static const std::string doc = bench::series_document(64, 360);
    return doc;
}

// The same answers as the service writes them: what the routes pass on.
template <class T, const std::string& (*Doc)()>
const std::string& sorted() {
    // Each pair of T and Doc is its own instantiation with its own static, so the two sorted
    // documents never share storage. The first call also builds the unsorted source through Doc().
    static const std::string doc = json::to_json(json::read<T>(Doc()).value());
    return doc;
}
const std::string& sorted_latest_doc() { return sorted<LatestResponse, &latest_doc>(); }
const std::string& sorted_series_doc() { return sorted<SeriesResponse, &series_doc>(); }

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A refusal aborts the process, because otherwise the time of an early rejection would be reported
// as the time of passing an answer on.
std::size_t passed_latest(const std::string& doc) {
    auto answer = routes::passed_records_answer<StatType::Client>(doc);
    if (!answer) fail("the sorted latest document was not passed on");
    return answer->size();
}
std::size_t decoded_latest(const std::string& doc) {
    return routes::decoded_records_answer<StatType::Client>(doc).value().size();
}
// The series route hands the upstream's buffer on once the scan accepts it.
std::size_t passed_series(const std::string& doc) {
    auto text = json::canonical_text<SeriesResponse>(doc);
    if (!text) fail("the sorted series document was not passed on");
    return text->size();
}
std::size_t decoded_series(const std::string& doc) { return routes::decoded_series_answer(doc).value().body.size(); }

// Reads into the typed T and writes it back. The output size is returned so that callers have a
// result that depends on the whole round trip.
template <class T>
std::size_t ours(const std::string& doc) {
    auto r = json::read<T>(doc);
    if (!r) {
        std::fprintf(stderr, "decode failed: %s\n", r.error().c_str());
        std::abort();
    }
    return json::to_json(r.value(), encoded_size_hint(r.value())).size();  // as the server writes it
}

// Needs no type parameter, since the parse builds a generic value tree, so one function serves
// both documents. Malformed input makes boost::json::parse throw.
std::size_t generic(const std::string& doc) { return boost::json::serialize(boost::json::parse(doc)).size(); }

// Run and Doc are template arguments, so each registration below gets a plain function taking only
// the state. Doc() is called before the loop, which keeps building the document out of the timed
// part.
template <std::size_t (*Run)(const std::string&), const std::string& (*Doc)()>
void run_case(benchmark::State& state) {
    const std::string& doc = Doc();
    for (auto _ : state) benchmark::DoNotOptimize(Run(doc));
    // Throughput counts input bytes, not output: 50 iterations over a 1,000-byte document report
    // 50,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
    state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

BENCHMARK(run_case<&ours<LatestResponse>, &latest_doc>)->Name("latest_600/ours");
BENCHMARK(run_case<&generic, &latest_doc>)->Name("latest_600/boost_json");
BENCHMARK(run_case<&ours<SeriesResponse>, &series_doc>)->Name("series_64x360/ours");
BENCHMARK(run_case<&generic, &series_doc>)->Name("series_64x360/boost_json");
BENCHMARK(run_case<&passed_latest, &sorted_latest_doc>)->Name("latest_600_sorted/passed_on");
BENCHMARK(run_case<&decoded_latest, &sorted_latest_doc>)->Name("latest_600_sorted/decoded");
BENCHMARK(run_case<&passed_series, &sorted_series_doc>)->Name("series_64x360_sorted/passed_on");
BENCHMARK(run_case<&decoded_series, &sorted_series_doc>)->Name("series_64x360_sorted/decoded");

// Builds only the documents the named case needs. With n of 0 or less it runs nothing but still
// builds the document and prints the line; an unknown name returns 2.
int once(const char* name, long n) {
    std::size_t (*run)(const std::string&) = nullptr;
    const std::string* doc = nullptr;
    // The comma operator puts both assignments under the one if, so run and doc are set together
    // and checking run alone is enough.
    if (!std::strcmp(name, "ours-latest")) run = &ours<LatestResponse>, doc = &latest_doc();
    if (!std::strcmp(name, "boost-latest")) run = &generic, doc = &latest_doc();
    if (!std::strcmp(name, "ours-series")) run = &ours<SeriesResponse>, doc = &series_doc();
    if (!std::strcmp(name, "boost-series")) run = &generic, doc = &series_doc();
    if (!std::strcmp(name, "passed-latest")) run = &passed_latest, doc = &sorted_latest_doc();
    if (!std::strcmp(name, "decoded-latest")) run = &decoded_latest, doc = &sorted_latest_doc();
    if (!std::strcmp(name, "passed-series")) run = &passed_series, doc = &sorted_series_doc();
    if (!std::strcmp(name, "decoded-series")) run = &decoded_series, doc = &sorted_series_doc();
    if (!run) {
        std::fprintf(stderr, "unknown case %s\n", name);
        return 2;
    }
    // Adding up and printing the output sizes keeps every result in use. Three runs that each
    // return 1,000 print out=3000.
    std::size_t total = 0;
    for (long i = 0; i < n; ++i) total += run(*doc);
    std::printf("%s bytes=%zu runs=%ld out=%zu\n", name, doc->size(), n, total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before Initialize, so the library never sees these arguments. Any other argument
    // count falls through to the normal benchmark run, and a count that is not a number becomes 0
    // through atol.
    if (argc == 4 && !std::strcmp(argv[1], "--once")) return once(argv[2], std::atol(argv[3]));
    benchmark::Initialize(&argc, argv);
    std::printf("documents: latest_600 %zu bytes, series_64x360 %zu bytes\n", latest_doc().size(), series_doc().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
