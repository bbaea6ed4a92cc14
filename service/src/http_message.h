#pragma once
// The parts of an HTTP/1.1 exchange that do not depend on how bytes travel:
// a request target split into path and query, a compressed body inflated
// within a bound, and an answer's status line and header fields.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

namespace quorlan::service {

// Fills req.target, req.path (percent-decoded) and req.params from a request target.
void set_target(httplib::Request& req, std::string_view target);

// Inflates req.body as its Content-Encoding says (gzip, deflate, br or
// identity), never holding more than `max_size` bytes of the result. Returns 0,
// or the status to refuse the request with: 413 past the bound, 415 for an
// encoding the service does not know, 400 for a body that does not inflate.
int decode_body(httplib::Request& req, size_t max_size);

// The status line and header fields of an answer, Content-Length and
// Connection included, ending with the empty line.
std::string answer_head(const httplib::Response& res, size_t body_size, bool keep_alive,
                        bool http10);

// The same answer's fields for HTTP/2: ":status" first, names in lower case, none of the
// fields that belong to one HTTP/1.1 connection, and content-length where a body may be.
std::vector<std::pair<std::string, std::string>> http2_answer_fields(const httplib::Response& res,
                                                                     size_t body_size);

// Whether an answer may carry a body (not 1xx, 204 or 304).
bool status_has_body(int status);

// Whether the answer asks for the connection to close after it.
bool asks_to_close(const httplib::Response& res);

}  // namespace quorlan::service
