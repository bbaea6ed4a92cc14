// The opener's URL rules beyond the scheme: mail links may not attach files.
#include "shell/opener.h"

#include <gtest/gtest.h>

namespace quorlan::testing {
namespace {

TEST(OpenableUrl, MailtoMayCarrySubjectBodyCcAndBccButNoAttachment) {
  struct Case {
    const char* url;
    bool opens;
  };
  // The accepted rows keep the word attach in a value, a longer key or the fragment; the refused
  // mailto rows have it as a key of the query. The key has to be compared after percent-decoding
  // and without regard to case, as %61ttach and ATTACH are both refused. An encoded space or NUL,
  // a semicolon as separator or a missing value does not hide it either. The https row has the
  // same query and opens, so the rule belongs to mailto.
  for (const auto& c : {
           Case{"mailto:team@example.com", true},
           Case{"mailto:team@example.com?subject=Hi&body=See%20you&cc=a@example.com&bcc=b@x.org",
                true},
           Case{"mailto:?to=a@example.com&subject=attach", true},
           Case{"mailto:a@example.com?body=attach=/etc/passwd", true},
           Case{"mailto:a@example.com?attachments=1&attach_note=x", true},
           Case{"mailto:a@example.com#attach=/etc/passwd", true},
           Case{"mailto:a@example.com?attach=/home/user/.ssh/id_rsa", false},
           Case{"mailto:a@example.com?attachment=file:///etc/passwd", false},
           Case{"mailto:a@example.com?subject=x&ATTACH=/etc/passwd", false},
           Case{"MAILTO:a@example.com?Attachment=/etc/passwd", false},
           Case{"mailto:a@example.com?%61ttach=/etc/passwd", false},
           Case{"mailto:a@example.com?%41TTACHMENT=/etc/passwd", false},
           Case{"mailto:a@example.com?%20attach=/etc/passwd", false},
           Case{"mailto:a@example.com?attach%00x=/etc/passwd", false},
           Case{"mailto:a@example.com?subject=x;attach=/etc/passwd", false},
           Case{"mailto:a@example.com?attach", false},
           Case{"https://example.com/?attach=/etc/passwd", true},
       }) {
    const auto checked = shell::check_openable_url(c.url);
    EXPECT_EQ(checked.ok(), c.opens) << c.url;
  }
  // %41ttach decodes to Attach, yet the message quotes attach: the key is reported decoded and in
  // lower case.
  const auto refused = shell::check_openable_url("mailto:a@example.com?%41ttach=/etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "The mailto URL asks to attach a file (\"attach\"), which is not allowed");
}

}  // namespace
}  // namespace quorlan::testing
