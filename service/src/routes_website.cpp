// Routes of the website: home page, dashboard, a zone's DST page and avatars.
// The dashboard and DST pages need a signed-in browser and show only the
// person's own workspaces. Avatars live under an unguessable address: the
// picture's name with a seal keyed by the server key, which only the team
// records hand out; any other address gets one and the same 404.
#include <httplib.h>

#include "http_util.h"
#include "routes.h"
#include "store.h"

#include "html.h"

namespace quorlan::service {
namespace {

// Takes the first letter of up to two words, in upper case: "ada king lovelace" gives "AK". A word
// that starts with something other than a letter, such as "3rd", adds nothing, and a name without
// usable letters gives "?".
std::string initials(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (c == ' ') {
      start = true;
    } else if (start) {
      if (std::isalpha(static_cast<unsigned char>(c)))
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Cleared even when the character was no letter, so a later letter of the same word is not
      // taken for its initial.
      start = false;
    }
    if (out.size() == 2) break;
  }
  return out.empty() ? "?" : out;
}

// The colour is picked by the hash of the key, not of the name, so renaming a person changes the
// initials but not the colour. The 6 in the modulo must match the length of kColors.
std::string avatar_svg(const std::string& name, const std::string& key) {
  static const char* kColors[] = {"#2f6fde", "#d9480f", "#2b8a3e", "#ae3ec9", "#1098ad", "#e67700"};
  size_t h = std::hash<std::string>{}(key);
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 "
             "64 64\">") +
         "<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"" + kColors[h % 6] + "\"/>" +
         "<text x=\"32\" y=\"41\" font-family=\"sans-serif\" font-size=\"24\" font-weight=\"600\" "
         "fill=\"#fff\" text-anchor=\"middle\">" +
         escape_html(initials(name)) + "</text></svg>";
}

const char* kDefaultAvatar =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
    "<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#c5cad3\"/>"
    "<circle cx=\"32\" cy=\"25\" r=\"11\" fill=\"#fff\"/>"
    "<path d=\"M12 54c3-11 11-16 20-16s17 5 20 16\" fill=\"#fff\"/></svg>";

const char* kAvatarsPath = "/avatars/";
const char* kDefaultAvatarName = "default-avatar.svg";

// Issuing and checking an avatar address both go through this function. A change to the label or
// the length therefore makes addresses handed out earlier stop working.
std::string avatar_seal(RouteEnv& env, std::string_view file) {
  return env.store.key().digest("avatar", file).substr(0, 32);
}

}  // namespace

// Puts the seal between the avatar path and the file name: origin + "/avatars/ada.svg" becomes
// origin + "/avatars/" + seal + "/ada.svg". Addresses elsewhere and the default avatar come back
// unchanged. So does an already sealed address, because its remainder contains a slash.
std::string sealed_avatar_url(RouteEnv& env, const std::string& url) {
  const std::string prefix = env.origin + kAvatarsPath;
  if (url.rfind(prefix, 0) != 0) return url;
  std::string file = url.substr(prefix.size());
  if (file.empty() || file == kDefaultAvatarName || file.find('/') != std::string::npos ||
      file.find('?') != std::string::npos)
    return url;
  return prefix + avatar_seal(env, file) + "/" + file;
}

// An absent or empty display name falls back to "name", and to the key only when "name" is absent.
// The result is raw text, so callers must escape it for HTML.
std::string person_name(const Person& p) {
  std::string display = p.fields.value("display_name", "");
  return display.empty() ? p.fields.value("name", p.key) : display;
}

namespace {

std::string hours_text(double hours) {
  std::string s = std::to_string(hours < 0 ? -hours : hours);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s + (s == "1" ? " hour" : " hours");
}

}  // namespace

void add_website_routes(Router& router, RouteEnv& env) {
  router.add("GET", "/", [](Ctx& c) {
    send_html(c.res, 200, "Quorlan",
              "<h1>Quorlan reference service</h1><ul>"
              "<li><a href=\"/device-approval\">Sign in a device</a></li>"
              "<li><a href=\"/dashboard\">Dashboard</a></li></ul>");
  });
  router.add("GET", "/health", [](Ctx& c) { send_json(c.res, 200, Json{{"status", "ok"}}); });
  router.add("GET", "/dashboard", [&env](Ctx& c) {
    auto user = browser_user(env, c.req);
    if (!user) return send_to_sign_in(c, "/dashboard");
    // user->person is an index into this very snapshot, so people and workspaces must be read from
    // it and not from a newer team.
    const Team& team = *user->team;
    std::string body = "<h1>Dashboard</h1><p class=\"muted\">Signed in as " +
                       escape_html(person_name(team.people()[user->person])) + "</p>";
    auto mine = team.workspaces_of(user->person);
    if (mine.empty()) body += "<p>You are in no workspace yet.</p>";
    for (const Workspace* ws : mine) {
      // The id goes into the link in the same form that find_workspace compares with the path.
      std::string id = path_form(ws->workspace_id);
      body += "<h2>" + escape_html(ws->workspace_name) + "</h2><p class=\"muted\">" +
              std::to_string(ws->members.size()) + " people · <a href=\"/dashboard/" +
              escape_html(url_encode(id)) +
              "/daylight-savings-time\">Daylight-saving changes</a></p><table>";
      for (const auto& m : ws->members) {
        const Person& p = team.people()[m.person];
        body += "<tr><td>" + escape_html(person_name(p)) + "</td><td>" +
                escape_html(p.timezone.value_or("Unknown")) + "</td><td>" + escape_html(p.country) +
                "</td></tr>";
      }
      body += "</table>";
    }
    send_html(c.res, 200, "Dashboard", body + sign_out_form());
  });
  router.add("GET", "/dashboard/:ws/daylight-savings-time", [&env](Ctx& c) {
    auto user = browser_user(env, c.req);
    // The full target keeps a "timezone" query across the sign-in.
    if (!user) return send_to_sign_in(c, c.req.target);
    auto team = user->team;
    // The search covers just the person's own workspaces, so someone else's workspace and a
    // nonexistent one give the same 404.
    const Workspace* ws = team->find_workspace(user->person, c.params[0]);
    if (!ws) return send_html(c.res, 404, "Not found", "<h1>Workspace not found</h1>");
    std::vector<std::string> zones;
    if (c.req.has_param("timezone")) {
      // Any known zone may be asked for, even one that no member lives in; the page then says "0
      // people". The name is checked before it is used for the transitions.
      std::string zone = c.req.get_param_value("timezone");
      if (!is_known_zone(zone))
        return send_html(c.res, 400, "Unknown time zone",
                         "<h1>Unknown time zone</h1><p>" + escape_html(zone) + "</p>");
      zones.push_back(zone);
    } else {
      zones = team->zones(*ws);
    }
    TimePoint now = env.runtime.clock();
    std::string body = "<h1>Daylight-saving changes</h1><p class=\"muted\">" +
                       escape_html(ws->workspace_name) + ", from a week ago to a year ahead</p>";
    for (const auto& zone : zones) {
      size_t people = 0;
      // Adds 1 for each member whose zone equals this one; a member without a zone never matches.
      for (const auto& m : ws->members) people += team->people()[m.person].timezone == zone;
      body += "<h2>" + escape_html(zone) + "</h2><p class=\"muted\">" + std::to_string(people) +
              (people == 1 ? " person" : " people") + " in this zone</p>";
      // The same window as in Team::dst; the page and the API would disagree if just one of them
      // changed.
      auto transitions = dst_transitions(zone, now - date::days(7), now + date::days(365));
      // A failed lookup is shown like a zone without changes, so one zone cannot spoil the whole
      // page.
      if (!transitions || transitions->empty()) {
        body += "<p>No daylight-saving changes.</p>";
        continue;
      }
      body += "<table><tr><th>Date</th><th>Moment (UTC)</th><th>Clocks</th><th>Change</th></tr>";
      for (const auto& t : *transitions)
        body += "<tr><td>" + format_day(t.local_date) + "</td><td>" + format_utc(t.at) +
                "</td><td>" + (t.forward ? "Forward" : "Back") + "</td><td>" + hours_text(t.hours) +
                "</td></tr>";
      body += "</table>";
    }
    send_html(c.res, 200, "Daylight-saving changes", body);
  });
  // The default avatar is the one picture served without a seal. Any other single name is refused,
  // so a person's picture needs the two-part address below.
  router.add("GET", "/avatars/:file", [](Ctx& c) {
    if (c.params[0] != kDefaultAvatarName) return send_error(c.res, 404, "No such avatar");
    c.res.set_content(kDefaultAvatar, "image/svg+xml");
  });
  router.add("GET", "/avatars/:seal/:file", [&env](Ctx& c) {
    const std::string& file = c.params[1];
    // The seal is checked before the team is searched, so a caller without it learns nothing about
    // which keys exist.
    if (file.ends_with(".svg") && same_secret(c.params[0], avatar_seal(env, file))) {
      auto team = env.team();
      // Drops the four characters of ".svg": "ada.svg" gives the key "ada".
      std::string key = file.substr(0, file.size() - 4);
      for (const auto& p : team->people())
        if (p.key == key) {
          // The browser may reuse the picture for an hour, so a changed name can show late; shared
          // caches must not store it.
          c.res.set_header("Cache-Control", "private, max-age=3600");
          c.res.set_content(avatar_svg(person_name(p), p.key), "image/svg+xml");
          return;
        }
    }
    send_error(c.res, 404, "No such avatar");
  });
}

}  // namespace quorlan::service
