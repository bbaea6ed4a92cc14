// The device-approval page: where a person gets the one-time code that signs
// the app in. Normally it asks for an email address and mails the code to it;
// the answer is the same whether or not the address belongs to an account, so
// the page cannot be used to find out who has one. With --demo it lists the
// accounts and shows codes right away.
#include <iostream>

#include "html.h"
#include "http_util.h"
#include "routes.h"

namespace quorlan::service {
namespace {

const char* kTitle = "Approve a device";

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string validity_text(std::chrono::seconds ttl) {
  auto minutes = std::max<long long>(1, ttl.count() / 60);
  return minutes == 1 ? "one minute" : std::to_string(minutes) + " minutes";
}

void demo_page(RouteEnv& env, Ctx& c) {
  auto team = env.team();
  std::string body =
      "<h1>Approve a device</h1><p>Pick your account to get a one-time code, then type it "
      "into Quorlan. A code works once and for " +
      validity_text(env.options.code_ttl) + ".</p><table>";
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

void demo_post(RouteEnv& env, Ctx& c, const httplib::Params& form) {
  auto team = env.team();
  auto it = form.find("account");
  std::optional<size_t> person;
  if (it != form.end()) {
    try {
      size_t used = 0;
      AccountId id = std::stoll(it->second, &used);
      if (used == it->second.size()) person = team->person_of_account(id);
    } catch (const std::exception&) {
    }
  }
  if (!person)
    return send_html(c.res, 400, kTitle,
                     "<h1>Unknown account</h1><p><a href=\"/device-approval\">Back</a></p>");
  const Person& p = team->people()[*person];
  auto code = env.auth.issue_code(*p.account_id);
  if (!code)
    return send_html(c.res, 503, kTitle,
                     "<h1>No code now</h1><p>" + escape_html(code.error().message) +
                         "</p><p><a href=\"/device-approval\">Back</a></p>");
  send_html(c.res, 200, "Your approval code",
            "<h1>Your approval code</h1><p>For " + escape_html(person_name(p)) +
                "</p><p class=\"code\" id=\"approval-code\">" + code->code +
                "</p><p class=\"muted\">Valid once, until " +
                escape_html(format_utc(code->expires_at)) +
                ".</p><p><a href=\"/device-approval\">Get another code</a></p>");
}

void email_page(RouteEnv& env, Ctx& c) {
  send_html(c.res, 200, kTitle,
            "<h1>Approve a device</h1><p>Type the email address of your account. We send a "
            "one-time code to it; type the code into Quorlan. A code works once and for " +
                validity_text(env.options.code_ttl) +
                ".</p><form method=\"post\" action=\"/device-approval\"><p><input type=\"email\" "
                "name=\"email\" required maxlength=\"254\" autocomplete=\"email\" "
                "placeholder=\"you@example.com\"> <button type=\"submit\">Send code</button></p>"
                "</form>");
}

void email_post(RouteEnv& env, Ctx& c, const httplib::Params& form) {
  auto it = form.find("email");
  std::string email = it == form.end() ? std::string() : it->second;
  if (email.empty() || email.size() > 254 || email.find('@') == std::string::npos)
    return send_html(c.res, 400, kTitle,
                     "<h1>Not an email address</h1><p><a href=\"/device-approval\">Back</a></p>");
  auto team = env.team();
  const Person* person = nullptr;
  for (size_t i : team->accounts())
    if (lower(team->people()[i].email) == lower(email)) person = &team->people()[i];
  if (person && env.mail) {
    // The mail leaves from the queue's thread, so this answer takes as long for
    // an address without an account.
    auto code = env.auth.issue_code(*person->account_id);
    Status queued = code ? env.mail->post(*person->account_id, person->email, code->code)
                         : Status(std::move(code).error());
    if (!queued) report_approval_mail(env.recorder, *person->account_id, queued);
  }
  std::string how = env.mail ? "If it belongs to an account, a code is on its way to it."
                             : "This service sends no mail: ask its administrator for a "
                               "code.";
  send_html(c.res, 200, kTitle,
            "<h1>Check your mail</h1><p>" + escape_html(email) + "</p><p>" + how +
                "</p><p><a href=\"/device-approval\">Back</a></p>");
}

}  // namespace

void report_approval_mail(Recorder& recorder, AccountId account, const Status& sent) {
  // Failures stay in the service's log: the page answered as for anyone.
  if (!sent)
    std::cerr << "quorlan-service: approval code for account " << account
              << " not mailed: " << sent.error().message << std::endl;
  recorder.record(Json{{"kind", "approval-mail"}, {"user", account}, {"ok", sent.ok()}});
}

void add_device_approval_routes(Router& router, RouteEnv& env) {
  router.add("GET", "/device-approval", [&env](Ctx& c) {
    if (env.options.demo)
      demo_page(env, c);
    else
      email_page(env, c);
  });
  router.add("POST", "/device-approval", [&env](Ctx& c) {
    if (!env.approval_posts.allow(client_key(c.req), env.runtime.clock())) {
      c.res.set_header("Retry-After", "60");
      return send_html(c.res, 429, kTitle,
                       "<h1>Too many requests</h1><p>Please wait a minute and try again.</p>");
    }
    httplib::Params form = parse_form(c.req.body);
    if (env.options.demo)
      demo_post(env, c, form);
    else
      email_post(env, c, form);
  });
}

}  // namespace quorlan::service
