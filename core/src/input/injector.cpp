#include "core/src/input/injector.h"

#include <deque>
#include <thread>
#include <utility>

namespace qv::input {

std::optional<Outcome> Pending::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (settled_.wait_for(lock, limit, [&] { return outcome_.has_value(); })) return outcome_;
    if (begun_) return std::nullopt;
    outcome_ = Outcome::dropped;
    return outcome_;
}

class Queue {
  public:
    std::shared_ptr<Pending> add(const InputAction& action, Target target, qv::Instant deadline,
                                 std::function<void(Outcome)> then,
                                 std::function<qv::Instant()> clock) {
        auto pending = std::make_shared<Pending>();
        {
            std::lock_guard lock(mutex_);
            if (jobs_.size() >= kInjectQueue) return nullptr;
            jobs_.push_back({action, target, deadline, std::move(clock), std::move(then), pending});
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        ready_.notify_one();
        return pending;
    }

  private:
    struct Job {
        InputAction action;
        Target target;
        qv::Instant deadline;
        std::function<qv::Instant()> clock;
        std::function<void(Outcome)> then;
        std::shared_ptr<Pending> pending;
    };

    [[noreturn]] void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Outcome outcome = Outcome::dropped;
            bool go = false;
            {
                std::lock_guard lock(job.pending->mutex_);
                if (!job.pending->outcome_ && job.clock() < job.deadline) {
                    job.pending->begun_ = true;
                    go = true;
                }
            }
            if (go) {
                bool ok = job.target.display ? platform::targeted(job.action, *job.target.display)
                                             : platform::desktop(job.action);
                outcome = ok ? Outcome::done : Outcome::failed;
            }
            {
                std::lock_guard lock(job.pending->mutex_);
                if (!job.pending->outcome_) job.pending->outcome_ = outcome;
                outcome = *job.pending->outcome_;
            }
            job.pending->settled_.notify_all();
            if (job.then) job.then(outcome);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool started_ = false;
};

std::shared_ptr<Pending> inject(const InputAction& action, Target target, qv::Instant deadline,
                                std::function<void(Outcome)> then,
                                std::function<qv::Instant()> clock) {
    static auto* queue = new Queue;  // never destroyed: its thread outlives the exit handlers
    return queue->add(action, target, deadline, std::move(then), std::move(clock));
}

}  // namespace qv::input
