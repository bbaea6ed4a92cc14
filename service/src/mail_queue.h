#pragma once
// Sign-in mails leave one after another from a thread of their own. The page
// that asks for a code answers at once, whether or not the address has an
// account, so its timing cannot tell which addresses do: only the known ones
// cost a conversation with the mail server.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"
#include "mailer.h"
#include "auth.h"

namespace quorlan::service {

class MailQueue {
 public:
  // Told of every posted mail's fate, on the queue's thread: sent, refused by
  // the mail server, or given up because the service stopped first.
  using Done = std::function<void(AccountId account, const Status& sent)>;

  MailQueue(std::shared_ptr<Mailer> mailer, Done done, std::size_t capacity = kCapacity);
  // Stops, then waits for the mail under way.
  ~MailQueue();
  MailQueue(const MailQueue&) = delete;
  MailQueue& operator=(const MailQueue&) = delete;

  // Queues the sign-in link for `account` to `to_email`. Refuses, without queueing,
  // when `capacity` mails are already waiting.
  Status post(AccountId account, std::string to_email, std::string link);

  // Takes no more mails: the one under way finishes, those still waiting are
  // reported as not sent. Returns without waiting.
  void stop();

  static constexpr std::size_t kCapacity = 256;

 private:
  struct Mail {
    AccountId account;
    std::string to, link;
  };
  void run();

  std::shared_ptr<Mailer> mailer_;
  Done done_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Mail> waiting_;
  bool stopping_ = false;
  std::thread worker_;  // last: it starts once everything above is ready
};

}  // namespace quorlan::service
