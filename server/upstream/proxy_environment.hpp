#pragma once
// The proxy variables of the environment as the upstream client reads them.

namespace brenvik {

// Makes a non-empty HTTP_PROXY the proxy of plain-http upstream URLs when http_proxy is
// unset or empty. Changes the environment: call before any thread starts.
void adopt_upper_case_http_proxy();

}  // namespace brenvik
