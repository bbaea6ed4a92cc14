// Signing in on the website: the email form, the mailed link, sign-out, and the
// session check every private page makes. The form answers alike for every
// address, so it cannot tell who has an account.
#include <iostream>

#include "html.h"
#include "http_util.h"
#include "routes.h"

namespace quorlan::service {
namespace {

const char* kSignInTitle = "Sign in";

std::string lower_case(std::string s) {
  // The cast matters: tolower() is undefined for negative values, which bytes above 127 become
  // where char is signed.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The value of one cookie of the request.
std::string cookie(const httplib::Request& req, std::string_view name) {
  // Walks the "name=value" pairs between semicolons and returns the first value whose name fits.
  // In "a=1; b=2" the second pair starts with a space, which is trimmed before comparing.
  std::string header = req.get_header_value("Cookie");
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string_view pair(header.data() + start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' right after the name makes the match exact: a search for "id" passes over "id2=x".
    // The size test comes first so that the index is within the pair.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    start = end + 1;
  }
  return {};
}

// Only a path that is_local_path() accepts is used, so a crafted link cannot send the browser to
// another site after sign-in; anything else becomes "/dashboard".
std::string next_of(const httplib::Request& req) {
  std::string next = req.get_param_value("next");
  return is_local_path(next) ? next : "/dashboard";
}

// The hidden field comes back from the browser and may have been changed, so it is checked again
// here.
std::string form_next(const httplib::Params& form) {
  auto it = form.find("next");
  return it != form.end() && is_local_path(it->second) ? it->second : "/dashboard";
}

// 303 makes the browser fetch the target with GET even after a POST, so reloading the page does
// not send the form again.
void redirect(Ctx& c, const std::string& to) {
  c.res.status = 303;
  c.res.set_header("Location", to);
  c.res.set_header("Cache-Control", "no-store");
}

// `next` travels through the form as a hidden field and is escaped because it lands inside an
// attribute.
void email_form(Ctx& c, const std::string& next) {
  send_html(c.res, 200, kSignInTitle,
            "<h1>Sign in to Quorlan</h1><p>Type the email address of your account. We mail you "
            "a link that signs this browser in; it works once and for 15 minutes.</p>"
            "<form method=\"post\" action=\"/sign-in\"><input type=\"hidden\" name=\"next\" "
            "value=\"" +
                escape_html(next) +
                "\"><p><label>Email address <input type=\"email\" name=\"email\" required "
                "maxlength=\"254\" autocomplete=\"email\" placeholder=\"you@example.com\">"
                "</label> <button type=\"submit\">Send me a link</button></p></form>");
}

}  // namespace

// Gives nothing for a missing or overlong cookie, for a token without a session, and for an
// account that is not in the current team. The last check means that a session stops counting once
// its account has left the team.
std::optional<BrowserUser> browser_user(RouteEnv& env, const httplib::Request& req) {
  std::string token = cookie(req, kSessionCookie);
  if (token.empty() || token.size() > 128) return std::nullopt;
  auto account = env.web.account_of(token);
  if (!account) return std::nullopt;
  auto team = env.team();
  auto person = team->person_of_account(*account);
  if (!person) return std::nullopt;
  // `person` is an index into this very snapshot, so the two are returned together. Using it with
  // a later env.team() could name somebody else.
  return BrowserUser{*account, *person, std::move(team)};
}

// Encoding keeps a '?' or '&' inside `next` from being read as part of the sign-in address's own
// query.
void send_to_sign_in(Ctx& c, const std::string& next) {
  redirect(c, "/sign-in?next=" + url_encode(next));
}

bool same_site_post(Ctx& c) {
  std::string site = c.req.get_header_value("Sec-Fetch-Site");
  std::string origin = c.req.get_header_value("Origin");
  bool ok = (site.empty() || site == "same-origin" || site == "none") &&
            (origin.empty() || origin == "https://" + c.req.get_header_value("Host"));
  if (!ok)
    send_html(c.res, 403, "Refused",
              "<h1>Refused</h1><p>This form only works from the service's own pages.</p>");
  return ok;
}

// A cross-site post is refused before the limiter is asked, so it does not use up the address's
// allowance. The demo code form, the email form and the link form all draw on this one limiter. On
// false the answer is already written.
bool accept_form_post(RouteEnv& env, Ctx& c) {
  if (!same_site_post(c)) return false;
  if (env.approval_posts.allow(client_key(c.req), env.runtime.clock())) return true;
  c.res.set_header("Retry-After", "60");
  send_html(c.res, 429, "Too many requests",
            "<h1>Too many requests</h1><p>Please wait a minute and try again.</p>");
  return false;
}

std::string sign_out_form() {
  return "<form method=\"post\" action=\"/sign-out\"><button type=\"submit\">Sign out</button>"
         "</form>";
}

void report_sign_in_mail(Recorder& recorder, AccountId account, const Status& sent) {
  // Failures stay in the service's log: the page answered as for anyone.
  if (!sent)
    std::cerr << "quorlan-service: sign-in link for account " << account
              << " not mailed: " << sent.error().message << std::endl;
  // Success is recorded as well as failure, while only failures are logged above.
  recorder.record(Json{{"kind", "sign-in-mail"}, {"user", account}, {"ok", sent.ok()}});
}

void add_sign_in_routes(Router& router, RouteEnv& env) {
  router.add("GET", "/sign-in", [&env](Ctx& c) {
    if (auto user = browser_user(env, c.req)) {
      const Person& p = user->team->people()[user->person];
      return send_html(c.res, 200, kSignInTitle,
                       "<h1>Signed in</h1><p>as " + escape_html(person_name(p)) +
                           "</p><p><a href=\"/device-approval\">Sign in a device</a> · <a "
                           "href=\"/dashboard\">Dashboard</a></p>" +
                           sign_out_form());
    }
    email_form(c, next_of(c.req));
  });
  router.add("POST", "/sign-in", [&env](Ctx& c) {
    if (!accept_form_post(env, c)) return;
    httplib::Params form = parse_form(c.req.body);
    auto it = form.find("email");
    std::string email = it == form.end() ? std::string() : it->second;
    // A rough check of shape only; it says nothing about whether an account exists. The 254
    // matches the form's `maxlength`.
    if (email.empty() || email.size() > 254 || email.find('@') == std::string::npos)
      return send_html(c.res, 400, kSignInTitle,
                       "<h1>Not an email address</h1><p><a href=\"/sign-in\">Back</a></p>");
    std::string next = form_next(form);
    auto team = env.team();
    // Points into `team`, which must stay alive until the mail is queued. The loop does not stop
    // at a match, so if two accounts had the same address apart from case, the later one would be
    // taken.
    const Person* person = nullptr;
    for (size_t i : team->accounts())
      if (lower_case(team->people()[i].email) == lower_case(email)) person = &team->people()[i];
    if (person && env.mail) {
      // The mail leaves from the queue's thread, so this answer takes as long for
      // an address without an account.
      auto link = env.web.issue_link(*person->account_id, next);
      // A link that could not be issued becomes a failed Status, so both kinds of failure are
      // reported in one place. Success here means only that the mail was queued, not that it was
      // delivered.
      Status queued = link ? env.mail->post(*person->account_id, person->email,
                                            sign_in_link_url(env.origin, link->token, next))
                           : Status(std::move(link).error());
      if (!queued) report_sign_in_mail(env.recorder, *person->account_id, queued);
    }
    // The wording depends on whether the service can send mail, not on whether a person was found;
    // otherwise the page would reveal who has an account.
    std::string how = env.mail ? "If it belongs to an account, a sign-in link is on its way to it."
                               : "This service sends no mail: ask its administrator for a "
                                 "sign-in link.";
    send_html(c.res, 200, kSignInTitle,
              "<h1>Check your mail</h1><p>" + escape_html(email) + "</p><p>" + how +
                  "</p><p><a href=\"/sign-in\">Back</a></p>");
  });
  // Following the link only shows a button: mail scanners that fetch links
  // must not use it up.
  router.add("GET", "/sign-in/link", [](Ctx& c) {
    // The token is only copied into the form, escaped, and is not looked up here; the POST below
    // is what redeems it.
    std::string token = c.req.get_param_value("token");
    send_html(c.res, 200, kSignInTitle,
              "<h1>Sign in to Quorlan</h1><form method=\"post\" action=\"/sign-in/link\">"
              "<input type=\"hidden\" name=\"token\" value=\"" +
                  escape_html(token) + "\"><input type=\"hidden\" name=\"next\" value=\"" +
                  escape_html(next_of(c.req)) +
                  "\"><p><button type=\"submit\" autofocus>Sign in</button></p></form>");
  });
  router.add("POST", "/sign-in/link", [&env](Ctx& c) {
    if (!accept_form_post(env, c)) return;
    httplib::Params form = parse_form(c.req.body);
    auto it = form.find("token");
    std::string token = it == form.end() ? std::string() : it->second;
    // Three outcomes follow: an error (500), no session because the link is unknown, used or too
    // old (400), or a session. A missing token or one over 128 characters counts as the second
    // without asking the store.
    auto session = token.empty() || token.size() > 128
                       ? Result<std::optional<WebSession>>(std::optional<WebSession>())
                       : env.web.redeem(token);
    if (!session)
      return send_html(
          c.res, 500, kSignInTitle,
          "<h1>Sign-in failed</h1><p>" + escape_html(session.error().message) + "</p>");
    if (!*session)
      return send_html(c.res, 400, kSignInTitle,
                       "<h1>This link does not work</h1><p>It was used already or is older than "
                       "15 minutes.</p><p><a href=\"/sign-in\">Ask for a new one</a></p>");
    env.recorder.record(Json{{"kind", "web-sign-in"}, {"user", (*session)->account}});
    // The cookie goes out with the redirect itself, so the next page already finds the browser
    // signed in. The target is the one that redeem() returned with the session.
    c.res.set_header("Set-Cookie", session_cookie(**session, env.runtime.clock()));
    redirect(c, (*session)->next);
  });
  // Sign-out checks the origin but not the form limit, so a busy address can still sign out.
  router.add("POST", "/sign-out", [&env](Ctx& c) {
    if (!same_site_post(c)) return;
    std::string token = cookie(c.req, kSessionCookie);
    // With no usable token there is no session to end, but the cookie is still cleared. If ending
    // the session fails, the cookie is left alone, so the person can try again with it.
    if (!token.empty() && token.size() <= 128)
      if (auto s = env.web.sign_out(token); !s)
        return send_html(c.res, 500, kSignInTitle,
                         "<h1>Sign-out failed</h1><p>" + escape_html(s.error().message) + "</p>");
    c.res.set_header("Set-Cookie", cleared_session_cookie());
    redirect(c, "/sign-in");
  });
}

}  // namespace quorlan::service
