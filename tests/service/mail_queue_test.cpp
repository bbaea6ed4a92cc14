// The sign-in mail queue: callers never wait for the mail server, every mail's
// fate is reported once, and a full or stopping queue says so.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail_queue.h"

namespace quorlan::service {
namespace {

using namespace std::chrono_literals;

// A mail server that takes each mail only when the test lets it, and refuses
// addresses at "refused.test".
class GatedMailer : public Mailer {
 public:
  Status send_sign_in_link(const std::string& to, const std::string& code) override {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return allowed_ > 0; });
    --allowed_;
    if (to.ends_with("@refused.test")) return make_error("550 no such mailbox");
    sent_.push_back(to + " " + code);
    return {};
  }
  void allow(int mails) {
    std::lock_guard lock(mutex_);
    allowed_ += mails;
    changed_.notify_all();
  }
  bool wait_started(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return started_ >= count; });
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int allowed_ = 0, started_ = 0;
  std::vector<std::string> sent_;
};

// What the queue reported, as "account: ok" or "account: message".
class Outcomes {
 public:
  MailQueue::Done callback() {
    return [this](AccountId account, const Status& sent) {
      std::lock_guard lock(mutex_);
      seen_.push_back("u" + std::to_string(account) + ": " +
                      (sent ? std::string("ok") : sent.error().message));
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(MailQueue, PostingNeverWaitsForTheMailServerAndEachMailIsReportedInOrder) {
  auto mailer = std::make_shared<GatedMailer>();
  Outcomes outcomes;
  MailQueue queue(mailer, outcomes.callback());
  // The server takes nothing yet; posting still returns at once.
  ASSERT_TRUE(queue.post(1, "a@x.test", "111111"));
  ASSERT_TRUE(queue.post(2, "b@refused.test", "222222"));
  ASSERT_TRUE(queue.post(3, "c@x.test", "333333"));
  ASSERT_TRUE(mailer->wait_started(1));
  EXPECT_TRUE(outcomes.now().empty());
  mailer->allow(3);
  EXPECT_EQ(outcomes.wait_for(3),
            (std::vector<std::string>{"u1: ok", "u2: 550 no such mailbox", "u3: ok"}));
  EXPECT_EQ(mailer->sent(), (std::vector<std::string>{"a@x.test 111111", "c@x.test 333333"}));
}

TEST(MailQueue, AFullQueueRefusesAndAStoppedOneReportsWhatItNeverSent) {
  auto mailer = std::make_shared<GatedMailer>();
  Outcomes outcomes;
  {
    MailQueue queue(mailer, outcomes.callback(), /*capacity=*/1);
    ASSERT_TRUE(queue.post(1, "a@x.test", "111111"));
    ASSERT_TRUE(mailer->wait_started(1));  // u1 is with the server, u2 waits
    ASSERT_TRUE(queue.post(2, "b@x.test", "222222"));
    Status refused = queue.post(3, "c@x.test", "333333");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "too many sign-in mails are waiting; the link was not mailed");
    // Stopping lets the mail under way finish and gives up the waiting one.
    queue.stop();
    Status late = queue.post(4, "d@x.test", "444444");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "the service is stopping; the link was not mailed");
    mailer->allow(1);
  }
  EXPECT_EQ(outcomes.now(), (std::vector<std::string>{
                                "u1: ok", "u2: the service stopped before the link was mailed"}));
  EXPECT_EQ(mailer->sent(), (std::vector<std::string>{"a@x.test 111111"}));
}

}  // namespace
}  // namespace quorlan::service
