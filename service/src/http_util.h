#pragma once
// Small helpers shared by the route files: JSON and HTML answers, and the
// checks on JSON request bodies.

#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "router.h"

namespace quorlan::service {

using Json = nlohmann::ordered_json;

void send_json(httplib::Response& res, int status, const Json& body);
void send_error(httplib::Response& res, int status, const std::string& message);
// A website page with the service's style, a strict Content-Security-Policy
// (scripts only from the service itself), no caching and no referrer sent to
// other sites.
void send_html(httplib::Response& res, int status, const std::string& title,
               const std::string& body);
// The short text of an HTTP error status ("Not found", ...).
std::string status_text(int status);

// The JSON object of a request body, or nothing after a 400 answer.
std::optional<Json> json_object_body(Ctx& c);
// A required text member of a body, or nothing after a 400 answer.
std::optional<std::string> text_member(Ctx& c, const Json& body, const char* name,
                                       size_t max_size = 4096);

// Equality of two secrets in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

// The fields of an application/x-www-form-urlencoded body.
httplib::Params parse_form(const std::string& body);

}  // namespace quorlan::service
