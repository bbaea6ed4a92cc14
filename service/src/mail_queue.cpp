/*
 * Hands sign-in mails from the posting threads to one worker thread through a bounded queue.
 * `mutex_` guards `waiting_` and `stopping_`; `post` and `stop` change them and wake `run`, which
 * sends and reports outside the lock. The destructor has to stop the queue before joining, or the
 * worker would never leave its loop.
 */
#include "mail_queue.h"

#include <utility>

namespace quorlan::service {

MailQueue::MailQueue(std::shared_ptr<Mailer> mailer, Done done, std::size_t capacity)
    : mailer_(std::move(mailer)),
      done_(std::move(done)),
      capacity_(capacity),
      worker_([this] { run(); }) {}

MailQueue::~MailQueue() {
  stop();
  worker_.join();
}

void MailQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

Status MailQueue::post(AccountId account, std::string to_email, std::string link) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return make_error("the service is stopping; the link was not mailed");
    if (waiting_.size() >= capacity_)
      return make_error("too many sign-in mails are waiting; the link was not mailed");
    waiting_.push_back(Mail{account, std::move(to_email), std::move(link)});
  }
  wake_.notify_one();
  return ok_status();
}

void MailQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) break;
    Mail mail = std::move(waiting_.front());
    waiting_.pop_front();
    // Sending can take as long as the mail server does, so `post` and `stop` must not wait for the
    // lock meanwhile.
    lock.unlock();
    done_(mail.account, mailer_->send_sign_in_link(mail.to, mail.link));
    lock.lock();
  }
  std::deque<Mail> dropped = std::move(waiting_);
  lock.unlock();
  for (const Mail& mail : dropped)
    done_(mail.account, make_error("the service stopped before the link was mailed"));
}

}  // namespace quorlan::service
