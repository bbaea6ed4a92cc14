/*
 * Reads a Sentry envelope, a header line followed by items with a header line and a payload each,
 * and sums it up as an event id, the item types and one event's level and message. parse_envelope
 * consumes the body from the front through next_line, so each step depends on the one before
 * having left `rest` at the right place. Any malformed part fails the whole envelope.
 * auth_header_key separately picks the key out of an authentication header.
 */
#include "envelope.h"

#include <charconv>

namespace quorlan::service {
namespace {

using Json = nlohmann::ordered_json;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is stripped at the end so that lines ending in CRLF work, and a line
  // holding nothing else counts as blank.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The next line of `rest` (without its newline); advances `rest` past it.
std::string_view next_line(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

// A missing key and a value that is not a string both give empty text, so callers need just one
// test.
std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What an event says happened: its message, else its last exception.
std::string event_message(const Json& event) {
  if (auto it = event.find("message"); it != event.end()) {
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
      if (auto s = text_of(*it, "formatted"); !s.empty()) return s;
      if (auto s = text_of(*it, "message"); !s.empty()) return s;
    }
  }
  if (auto it = event.find("logentry"); it != event.end() && it->is_object()) {
    if (auto s = text_of(*it, "formatted"); !s.empty()) return s;
    if (auto s = text_of(*it, "message"); !s.empty()) return s;
  }
  if (auto it = event.find("exception"); it != event.end() && it->is_object()) {
    auto values = it->find("values");
    // back() needs a non-empty array, and text_of is meant for an object, so both are checked
    // before use.
    if (values != it->end() && values->is_array() && !values->empty() &&
        values->back().is_object()) {
      std::string type = text_of(values->back(), "type");
      std::string value = text_of(values->back(), "value");
      // With both parts this gives, for example, "ValueError: bad input"; with one part missing,
      // the other stands alone.
      if (!type.empty() && !value.empty()) return type + ": " + value;
      return type.empty() ? value : type;
    }
  }
  return {};
}

}  // namespace

Result<EnvelopeSummary> parse_envelope(std::string_view body) {
  std::string_view rest = body;
  // The false turns off exceptions: bad JSON, including an empty body, comes back as a discarded
  // value.
  Json header = Json::parse(next_line(rest), nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return make_error("the envelope header is not a JSON object");
  EnvelopeSummary out;
  out.event_id = text_of(header, "event_id");
  while (!rest.empty()) {
    std::string_view item_line = next_line(rest);
    if (trim(item_line).empty()) continue;
    Json item = Json::parse(item_line, nullptr, false);
    if (item.is_discarded() || !item.is_object())
      return make_error("an envelope item header is not a JSON object");
    std::string_view payload;
    if (auto len = item.find("length"); len != item.end()) {
      // The length is compared as 64 bits before the cast to size_t, so a huge value cannot be cut
      // to a small one. Negative numbers and strings are refused as well.
      if (!len->is_number_unsigned() || len->get<std::uint64_t>() > rest.size())
        return make_error("an envelope item length is wrong");
      payload = rest.substr(0, len->get<size_t>());
      rest.remove_prefix(payload.size());
      // A payload with a length may contain newlines, so it is cut by size, and the newline after
      // it is removed separately. It may be absent at the end of the body.
      if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    } else {
      payload = next_line(rest);
    }
    std::string type = text_of(item, "type");
    out.item_types.push_back(type);
    // The first event fills level, with "error" if it names none, so this test then fails for
    // later events. They still add to item_types, but their payload is not parsed.
    if (type == "event" && out.level.empty() && out.message.empty()) {
      Json event = Json::parse(payload, nullptr, false);
      if (event.is_discarded() || !event.is_object())
        return make_error("an event item is not a JSON object");
      if (out.event_id.empty()) out.event_id = text_of(event, "event_id");
      out.level = text_of(event, "level");
      if (out.level.empty()) out.level = "error";
      out.message = event_message(event);
    }
  }
  return out;
}

std::string auth_header_key(std::string_view header) {
  header = trim(header);
  constexpr std::string_view kScheme = "Sentry ";
  // The scheme is optional, so a bare list of pairs works too.
  if (header.substr(0, kScheme.size()) == kScheme) header.remove_prefix(kScheme.size());
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view pair = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t eq = pair.find('=');
    // The first sentry_key wins: "Sentry a=1, sentry_key=K" gives "K". An empty result means that
    // the key is missing or has no value.
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == "sentry_key")
      return std::string(trim(pair.substr(eq + 1)));
  }
  return {};
}

}  // namespace quorlan::service
