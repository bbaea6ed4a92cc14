/*
 * Sends the sign-in mail over SMTP with libcurl. SmtpMailer::create checks the configuration once,
 * reads the credentials and decides whether TLS is required; send_sign_in_link relies on those
 * results for each mail. It checks the recipient and the link before sign_in_message puts them
 * into the text unchanged, then hands the text to libcurl through read_upload. Failures come back
 * as error values with a readable reason.
 */
#include "mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

namespace quorlan::service {
namespace {

constexpr const char* kSubject = "Sign in to Quorlan";

// The text with control characters and bytes outside ASCII written as escapes,
// so an address can be quoted in a message or a log line as it is.
std::string printable(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so the shift below gives an index from 0
  // to 15. Byte 0xe9 becomes \xe9. Quotes and backslashes are escaped too, which keeps a literal
  // backslash distinct from an escape.
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters of a dot-atom local part besides letters, digits and dots.
bool is_atext_symbol(char c) { return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr; }

// Dots may only stand between other characters: ".a", "a." and "a..b" are refused. Quoted local
// parts are not supported.
bool valid_local_part(std::string_view local) {
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.')
    return false;
  for (size_t i = 0; i < local.size(); ++i) {
    char c = local[i];
    if (c == '.') {
      if (local[i + 1] == '.') return false;  // never the last character, checked above
    } else if (!is_alnum(c) && !is_atext_symbol(c)) {
      return false;
    }
  }
  return true;
}

// Checks label by label. "mail.example.org" passes with three labels, "localhost" fails for having
// one, and "example.org." fails because its last label is empty. Names outside ASCII must come in
// their xn-- form.
bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  size_t labels = 0;
  size_t start = 0;
  while (true) {
    size_t dot = domain.find('.', start);
    std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!is_alnum(c) && c != '-') return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

// The time is converted to UTC, which is why the offset is a fixed +0000. The names come from the
// tables because mail dates need English whatever the locale.
std::string rfc5322_date(std::chrono::system_clock::time_point now) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Each byte gives two digits, so the result is twice as long as the argument.
std::string random_hex(size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xff;
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

// curl_easy_init would otherwise do this setup on first use, which is not thread-safe in every
// libcurl build. call_once makes concurrent callers wait until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a libcurl URL handle. get() copies each part into a string and frees libcurl's own buffer;
// a failed lookup looks the same as a missing part.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  // The part, or "" when the URL has none.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(h, part, &text, flags) != CURLUE_OK || text == nullptr) return "";
    std::string out = text;
    curl_free(text);
    return out;
  }
};

// Frees the handle and the recipient list on every return path. libcurl does not copy the list, so
// it has to live until the transfer is over.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* recipients = nullptr;
  ~Easy() {
    curl_slist_free_all(recipients);
    curl_easy_cleanup(h);
  }
};

// The unsent rest of a message. It only views the text, so the string behind it must outlive the
// transfer.
struct Upload {
  std::string_view data;
  size_t offset = 0;
};

// libcurl calls this until it returns 0, which marks the end of the mail. For 700 bytes and a
// 512-byte buffer the calls return 512, 188 and 0.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t n = std::min(size * count, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

// Strips one trailing CR (a file written on another system).
std::string without_cr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

quorlan::Status check_mail_address(std::string_view address) {
  using quorlan::ErrorCode;
  if (address.empty()) return quorlan::make_error(ErrorCode::invalid_argument, "no email address");
  // Tested before the general check so that a line break gets its own message. Inside a header it
  // would start a new header line.
  if (address.find_first_of("\r\n") != std::string_view::npos)
    return quorlan::make_error(
        ErrorCode::invalid_argument,
        "the email address \"" + printable(address) + "\" contains a line break");
  size_t at = address.rfind('@');
  if (address.size() > 254 || at == std::string_view::npos ||
      !valid_local_part(address.substr(0, at)) || !valid_domain(address.substr(at + 1)))
    return quorlan::make_error(ErrorCode::invalid_argument,
                               "\"" + printable(address) + "\" is not an email address");
  return {};
}

// The link gets a line of its own in the mail, so the size bound keeps that line below SMTP's
// limit of 998 characters. Excluding spaces, control characters and non-ASCII bytes keeps it in
// one piece and true to the declared us-ascii. The prefix test is case-sensitive.
bool valid_mail_link(std::string_view link) {
  return link.size() <= 900 && link.rfind("https://", 0) == 0 &&
         std::all_of(link.begin(), link.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Inserts its arguments as they are, so callers must check them first. Lines end in CRLF as mail
// requires, and the first empty line separates the header from the body.
std::string sign_in_message(const std::string& from, const std::string& to, const std::string& link,
                            std::chrono::system_clock::time_point now,
                            const std::string& message_id) {
  std::string m;
  m += "Date: " + rfc5322_date(now) + "\r\n";
  m += "From: Quorlan <" + from + ">\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject: " + std::string(kSubject) + "\r\n";
  m += "Message-ID: <" + message_id + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=us-ascii\r\n";
  m += "Content-Transfer-Encoding: 7bit\r\n";
  m += "\r\n";
  m += "Follow this link to sign in to the Quorlan website:\r\n";
  m += "\r\n";
  m += link + "\r\n";
  m += "\r\n";
  m += "The link works once and for 15 minutes.\r\n";
  m += "\r\n";
  m += "If you did not ask to sign in, you can ignore this mail.\r\n";
  return m;
}

quorlan::Result<std::unique_ptr<SmtpMailer>> SmtpMailer::create(SmtpConfig config) {
  using quorlan::ErrorCode;
  global_init();
  CurlUrl url;
  // With no flags set, libcurl does not guess a missing scheme, so a bare host name fails here.
  if (curl_url_set(url.h, CURLUPART_URL, config.url.c_str(), 0) != CURLUE_OK)
    return quorlan::make_error(ErrorCode::invalid_argument,
                               "the SMTP URL \"" + printable(config.url) + "\" is not a URL");
  std::string scheme = url.get(CURLUPART_SCHEME);
  if (scheme != "smtp" && scheme != "smtps")
    return quorlan::make_error(
        ErrorCode::invalid_argument,
        "the SMTP URL \"" + printable(config.url) + "\" must start with smtp:// or smtps://");
  // This message leaves the URL out because it would repeat the credentials.
  if (!url.get(CURLUPART_USER).empty() || !url.get(CURLUPART_PASSWORD).empty())
    return quorlan::make_error(ErrorCode::invalid_argument,
                               "the SMTP URL must not carry a user name or password; put them "
                               "in the credentials file");
  std::string host = url.get(CURLUPART_HOST);
  if (host.empty())
    return quorlan::make_error(ErrorCode::invalid_argument,
                               "the SMTP URL \"" + printable(config.url) + "\" names no host");
  if (auto from = check_mail_address(config.from); !from)
    return quorlan::make_error(ErrorCode::invalid_argument,
                               "sender address: " + from.error().message);

  std::unique_ptr<SmtpMailer> mailer(new SmtpMailer());
  mailer->server_ = scheme + "://" + host + ":" + url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!config.credentials_file.empty()) {
    std::ifstream in(config.credentials_file);
    if (!in)
      return quorlan::make_error(ErrorCode::io, "cannot read the SMTP credentials file " +
                                                    config.credentials_file + ": " +
                                                    std::strerror(errno));
    std::string line;
    std::getline(in, line);
    line = without_cr(line);
    size_t colon = line.find(':');
    // The first colon divides the line, so a password may contain colons but a user name may not:
    // "bot:a:b" gives user "bot" and password "a:b". An empty file ends here too.
    if (colon == 0 || colon == std::string::npos || colon + 1 == line.size())
      return quorlan::make_error(ErrorCode::invalid_argument,
                                 "the SMTP credentials file " + config.credentials_file +
                                     " needs \"user:password\" on its first line");
    std::string user = line.substr(0, colon), password = line.substr(colon + 1);
    mailer->user_ = std::move(user);
    mailer->password_ = std::move(password);
  }
  // allow_plain counts only without credentials; once a user name is set, TLS is required
  // regardless. This must follow the reading of the file, which sets user_.
  mailer->require_tls_ = !config.allow_plain || !mailer->user_.empty();
  mailer->config_ = std::move(config);
  return mailer;
}

// Copies only the SmtpSettings part; the other fields of SmtpConfig keep their defaults.
quorlan::Result<std::unique_ptr<SmtpMailer>> SmtpMailer::create(const SmtpSettings& settings) {
  SmtpConfig config;
  static_cast<SmtpSettings&>(config) = settings;
  return create(std::move(config));
}

// Blocks the calling thread until the server has taken the mail or the transfer fails. Every call
// uses a new handle, so no connection is reused.
quorlan::Status SmtpMailer::send_sign_in_link(const std::string& to_email,
                                              const std::string& link) {
  using quorlan::ErrorCode;
  if (auto to = check_mail_address(to_email); !to) return to;
  if (!valid_mail_link(link))
    return quorlan::make_error(ErrorCode::invalid_argument,
                               "a sign-in link is an https:// address without spaces");

  // create() has checked the sender, so an @ is present. The Message-ID is 32 random hex digits at
  // the sender's domain.
  std::string domain = config_.from.substr(config_.from.rfind('@') + 1);
  std::string message =
      sign_in_message(config_.from, to_email, link, std::chrono::system_clock::now(),
                      random_hex(16) + "@" + domain);
  Upload upload{message};
  Easy easy;
  if (easy.h == nullptr) return quorlan::make_error(ErrorCode::failed, "cannot start libcurl");
  // Starts empty so that the failure path can tell whether libcurl wrote a message.
  char error[CURL_ERROR_SIZE] = {0};
  std::string mail_from = "<" + config_.from + ">";
  easy.recipients = curl_slist_append(nullptr, ("<" + to_email + ">").c_str());

  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, config_.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Both timeout options count in seconds, and count() is passed without conversion.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(config_.timeout.count()));
  // CURLUSESSL_ALL fails the transfer if TLS cannot be set up; CURLUSESSL_TRY goes on in plain
  // text when the server offers none.
  curl_easy_setopt(h, CURLOPT_USE_SSL, require_tls_ ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  if (!config_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config_.ca_file.c_str());
  if (!user_.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
  }
  // These two form the SMTP envelope, which decides delivery; the From and To lines in the message
  // are only shown to the reader.
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, easy.recipients);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  // Makes libcurl send a mail from the read callback; without it no message would be transferred.
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return {};
  std::string why = error[0] ? error : curl_easy_strerror(rc);
  // The hint depends on the cause: with credentials set, allowing plain relays would change
  // nothing, so the option is not suggested.
  if (rc == CURLE_USE_SSL_FAILED)
    why += user_.empty()
               ? " (mail is only sent over TLS; --smtp-insecure allows a plain local relay)"
               : " (credentials are only sent over TLS)";
  // Stays 0 if the server never replied. SMTP replies from 400 up are refusals, temporary in the
  // 400s and permanent in the 500s.
  long reply = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
  if (reply >= 400) why += " (server reply " + std::to_string(reply) + ")";
  return quorlan::make_error(
      ErrorCode::network, "cannot send mail to " + to_email + " through " + server_ + ": " + why);
}

}  // namespace quorlan::service
