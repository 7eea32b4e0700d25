#pragma once
// Functions the hand-written JS library (canvas_library.js) provides to the module.

extern "C" {
void brenvik_canvas_replay(int handle, const double* cmds, int count, const char* strings, int strings_len);
void brenvik_canvas_release(int handle);
// Writes clientWidth and clientHeight to out[0..1]; 0 when the context has no canvas element.
int brenvik_canvas_client_size(int handle, double* out);
void brenvik_canvas_set_size(int handle, unsigned width, unsigned height);
double brenvik_device_pixel_ratio();
void brenvik_console(int level, const char* text, int len);
}
