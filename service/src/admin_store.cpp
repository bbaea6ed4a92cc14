// The admin commands that work on the store itself: holiday data, importing a
// team document, backups, and one-time secrets that sign a person in.
#include <chrono>
#include <variant>

#include "admin_commands.h"
#include "auth.h"
#include "holiday_data.h"
#include "options.h"
#include "releases.h"
#include "web_auth.h"

namespace quorlan::service::admin {
namespace {

// The account of the person with this email, or an exit status after a message.
std::variant<AccountId, int> account_to_sign_in(Call& c, Store& store) {
  // Looks the person up in a fresh export of the whole team. The int alternative means the message
  // has already been printed, so callers return it at once as the exit status: 1 when the export
  // failed, 2 for an unknown email or a person without an account.
  auto exported = store.export_team();
  if (!exported) return c.failed(exported.error().message);
  const std::string& email = c.operands[0];
  auto person = TeamDocument(*exported).person_by_email(email);
  if (!person) return c.bad("unknown person: email \"" + email + "\"");
  if (!person->account) return c.bad("person \"" + email + "\" has no account to sign in");
  return *person->account;
}

}  // namespace

// Years, file and the match between them are all checked before the import, so bad input leaves
// the store as it was. For example, "2026-2028" against data holding only 2026 and 2027 stops at
// records_of_years with status 2.
int holidays(Call& c, Store& store) {
  const std::string years_text = c.flag("--years");
  auto years = parse_years(years_text);
  if (!years) return c.bad("--years: \"" + years_text + "\": " + years.error().message);
  // flag() gives "" both for a missing flag and for an empty one, so has() decides whether the
  // default file is used.
  auto data = load_holiday_data(c.has("--file") ? c.flag("--file") : default_holiday_file());
  if (!data) return c.bad("--file: " + data.error().message);
  auto records = records_of_years(*data, *years);
  if (!records) return c.bad("--years: " + records.error().message);
  if (auto s = store.import_holidays(*years, *records); !s) return c.failed(s.error().message);
  c.out << "imported " << records->size() << " holidays for " << years_text << "\n";
  return 0;
}

int import_team(Call& c, Store& store) {
  const std::string& file = c.operands[0];
  auto text = read_file(file);
  if (!text) return c.bad("import: " + text.error().message);
  // The import returns lines to show the user; they are printed only once it has succeeded.
  auto notes = store.import_team(*text);
  if (!notes) return c.bad(file + ": " + notes.error().message);
  for (const auto& line : *notes) c.out << line << "\n";
  return 0;
}

int backup(Call& c, Store& store) {
  const std::string& file = c.operands[0];
  if (auto s = store.backup(file); !s) {
    // The error's code picks the exit status: an invalid argument is the user's to correct (2),
    // anything else is a failure of the run (1).
    if (s.error().code == ErrorCode::invalid_argument) return c.bad(s.error().message);
    return c.failed(s.error().message);
  }
  c.out << "backed up the store to " << file << " and its server key to " << file << ".key\n";
  return 0;
}

int issue_code(Call& c, Store& store) {
  auto account = account_to_sign_in(c, store);
  if (auto* status = std::get_if<int>(&account)) return *status;
  // Ten minutes and 10000 live codes equal the defaults in AuthSettings, but they are separate
  // literals: a change there does not reach this command.
  auto code = issue_code_in(store, std::get<AccountId>(account), std::chrono::system_clock::now(),
                            std::chrono::minutes(10), 10000);
  if (!code) return c.failed(code.error().message);
  // Plain output is the bare code, easy for a script to capture; the expiry appears only in the
  // JSON form.
  if (c.json)
    c.out << Json{{"code", code->code}, {"expires_at", format_utc(code->expires_at)}}.dump()
          << "\n";
  else
    c.out << code->code << "\n";
  return 0;
}

int sign_in_link(Call& c, Store& store) {
  auto account = account_to_sign_in(c, store);
  if (auto* status = std::get_if<int>(&account)) return *status;
  std::string origin = c.flag("--origin");
  // An empty --origin counts as not given. The stored setting has two layers: the outer one fails
  // when the read fails (status 1), the inner one is empty when nothing was stored (status 2).
  if (origin.empty()) {
    auto stored = store.setting("public_origin");
    if (!stored) return c.failed(stored.error().message);
    if (!*stored)
      return c.bad(
          "sign-in-link: the service has not run on this store yet; give --origin "
          "https://HOST[:PORT]");
    origin = **stored;
  }
  if (origin.rfind("https://", 0) != 0 || origin.find_first_of(" \t\r\n?#") != std::string::npos)
    return c.bad("--origin: \"" + origin + "\" is not an https:// origin");
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string next = c.has("--next") ? c.flag("--next") : "/device-approval";
  if (!is_local_path(next)) return c.bad("--next: \"" + next + "\" is not a path on the site");
  // The lifetime comes from a default-constructed WebSettings, not from the settings of a running
  // service. The same `next` goes into the issued link and into its URL, so keep the two calls in
  // step.
  auto link = issue_sign_in_link(store, std::get<AccountId>(account), next,
                                 std::chrono::system_clock::now(), WebSettings{}.link_ttl);
  if (!link) return c.failed(link.error().message);
  std::string url = sign_in_link_url(origin, link->token, next);
  if (c.json)
    c.out << Json{{"link", url}, {"expires_at", format_utc(link->expires_at)}}.dump() << "\n";
  else
    c.out << url << "\n";
  return 0;
}

}  // namespace quorlan::service::admin
