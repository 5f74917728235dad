// Worker threads of the HTTP server: one body per object, self-owning or owner-owned.
#include "webserver/Thread.h"

#include <unistd.h>

#include <exception>
#include <string>

namespace web {

Thread::~Thread() {
    if (thread_.joinable()) {
        RequestStop();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void Thread::Start() {
    thread_ = std::thread([this] { RunBody(); });
}

void Thread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::StartSelfOwning(std::unique_ptr<Thread> thread) {
    Thread* raw = thread.get();
    // Throws before the new thread exists: `thread` still owns the object and destroys it here.
    std::thread worker([raw] {
        std::unique_ptr<Thread> own(raw);
        own->RunBody();
    });
    thread.release();  // the new thread owns it now
    worker.detach();
}

void Thread::RunBody() noexcept {
    struct MarkFinished {
        std::atomic<bool>& flag;
        ~MarkFinished() { flag.store(true, std::memory_order_release); }
    } mark{finished_};
    const char* failure = "unknown exception";
    std::exception_ptr caught;
    try {
        ThreadBody();
        return;
    } catch (...) {
        caught = std::current_exception();
    }
    // Reporting may itself fail (no memory for the text): that must not end the process either.
    try {
        try {
            std::rethrow_exception(caught);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
        }
        OnBodyFailure(failure);
    } catch (...) {
    }
}

void Thread::OnBodyFailure(std::string_view what) {
    std::string line = "HTTP server thread failed: ";
    line += what;
    line += '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace web
