// The device-approval page: where a signed-in person gets the one-time code
// that signs the app in, for their own account only. Each visit gives a fresh
// code, which replaces the one before. With --demo (the demo profile, never a
// real team) a browser that is not signed in sees the accounts instead and
// may take a code for any of them.
#include "html.h"
#include "http_util.h"
#include "routes.h"

namespace quorlan::service {
namespace {

const char* kTitle = "Approve a device";

// Whole minutes, rounded down but at least one: 30 s and 90 s both give "one minute", 600 s gives
// "10 minutes".
std::string validity_text(std::chrono::seconds ttl) {
  auto minutes = std::max<long long>(1, ttl.count() / 60);
  return minutes == 1 ? "one minute" : std::to_string(minutes) + " minutes";
}

// Issues a code for `p` and shows it, or answers 503 with the reason. `p.account_id` is
// dereferenced without a check, so callers must pass a person who has an account. `signed_in` only
// decides whether the sign-out button appears.
void code_page(RouteEnv& env, Ctx& c, const Person& p, bool signed_in) {
  auto code = env.auth.issue_code(*p.account_id);
  if (!code)
    return send_html(c.res, 503, kTitle,
                     "<h1>No code now</h1><p>" + escape_html(code.error().message) +
                         "</p><p><a href=\"/device-approval\">Try again</a></p>");
  // A stored copy of the page could later show a code that has been used or replaced.
  c.res.set_header("Cache-Control", "no-store");
  send_html(c.res, 200, "Your approval code",
            "<h1>Your approval code</h1><p>For " + escape_html(person_name(p)) +
                ". Type it into Quorlan's login screen.</p><p class=\"code\" "
                "id=\"approval-code\">" +
                code->code +
                "</p><p><button type=\"button\" data-copy=\"approval-code\">Copy</button></p>"
                "<p class=\"muted\">Valid once, for " +
                validity_text(env.options.code_ttl) + " (until " +
                escape_html(format_utc(code->expires_at)) +
                "). A new code replaces this one.</p><p><a href=\"/device-approval\">Get "
                "another code</a></p>" +
                (signed_in ? sign_out_form() : std::string()) +
                "<script src=\"/assets/copy.js\"></script>");
}

// Each account gets its own small form, which posts the account number back to this same address,
// where demo_post() reads it.
void demo_page(RouteEnv& env, Ctx& c) {
  // Holding the snapshot keeps the `Person` references in the loop valid even if the team is
  // replaced meanwhile.
  auto team = env.team();
  std::string body =
      "<h1>Approve a device</h1><p>Demo service: pick an account to get a one-time code, then "
      "type it into Quorlan. A code works once and for " +
      validity_text(env.options.code_ttl) +
      ". <a href=\"/sign-in?next=%2Fdevice-approval\">Sign in</a> to get your own.</p><table>";
  for (size_t i : team->accounts()) {
    const Person& p = team->people()[i];
    body += "<tr><td>" + escape_html(person_name(p)) + "</td><td class=\"muted\">" +
            escape_html(p.email) +
            "</td><td><form method=\"post\" action=\"/device-approval\">"
            "<input type=\"hidden\" name=\"account\" value=\"" +
            std::to_string(*p.account_id) +
            "\"><button type=\"submit\">Get code</button></form></td></tr>";
  }
  send_html(c.res, 200, kTitle, body + "</table>");
}

// Turns the posted account number into a person and hands over to code_page(). Every kind of bad
// input ends with `person` empty and so in the same 400 page.
void demo_post(RouteEnv& env, Ctx& c, const httplib::Params& form) {
  auto team = env.team();
  auto it = form.find("account");
  std::optional<size_t> person;
  if (it != form.end()) {
    try {
      size_t used = 0;
      AccountId id = std::stoll(it->second, &used);
      // The whole field must be a number: "12abc" stops after 2 of 5 characters and is refused.
      // Text without a number, or one too large, makes stoll throw, which the catch below turns
      // into the same refusal.
      if (used == it->second.size()) person = team->person_of_account(id);
    } catch (const std::exception&) {
    }
  }
  if (!person)
    return send_html(c.res, 400, kTitle,
                     "<h1>Unknown account</h1><p><a href=\"/device-approval\">Back</a></p>");
  code_page(env, c, team->people()[*person], false);
}

// `data-copy` on a button holds the id of the element whose text is copied; code_page() uses
// "approval-code" for both. If the browser refuses clipboard access, the button asks the user to
// select the code by hand.
const char* kCopyScript =
    "for (const button of document.querySelectorAll('[data-copy]')) {\n"
    "  button.addEventListener('click', async () => {\n"
    "    const text = document.getElementById(button.dataset.copy).textContent;\n"
    "    try {\n"
    "      await navigator.clipboard.writeText(text);\n"
    "      button.textContent = 'Copied';\n"
    "    } catch {\n"
    "      button.textContent = 'Select the code to copy it';\n"
    "    }\n"
    "  });\n"
    "}\n";

}  // namespace

void add_device_approval_routes(Router& router, RouteEnv& env) {
  // The session is checked before the demo flag, so a signed-in person gets their own code even
  // with --demo. `user` holds the team snapshot, which keeps the person valid while the page is
  // built.
  router.add("GET", "/device-approval", [&env](Ctx& c) {
    if (auto user = browser_user(env, c.req))
      return code_page(env, c, user->team->people()[user->person], true);
    if (env.options.demo) return demo_page(env, c);
    send_to_sign_in(c, "/device-approval");
  });
  router.add("POST", "/device-approval", [&env](Ctx& c) {
    // Outside the demo a post issues nothing. The 303 makes the browser come back with GET, where
    // the session decides whose code is given.
    if (!env.options.demo) {
      c.res.status = 303;
      c.res.set_header("Location", "/device-approval");
      return;
    }
    // The refusal, 403 or 429, is already written when this returns false.
    if (!accept_form_post(env, c)) return;
    demo_post(env, c, parse_form(c.req.body));
  });
  // The script is the same for everyone, so browsers may keep it for an hour, unlike the page with
  // the code.
  router.add("GET", "/assets/copy.js", [](Ctx& c) {
    c.res.set_header("Cache-Control", "max-age=3600");
    c.res.set_content(kCopyScript, "text/javascript; charset=utf-8");
  });
}

}  // namespace quorlan::service
