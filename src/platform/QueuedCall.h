// Runs a function on the thread of a QObject, through that thread's event loop: the one way a
// worker thread hands work to the main thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define PBXREC_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PBXREC_TSAN_BUILD 1
#endif
#endif

#ifdef PBXREC_TSAN_BUILD
#include <mutex>
#endif

namespace platform {

namespace queued_call_detail {
#ifdef PBXREC_TSAN_BUILD
// Qt passes a queued call from the posting thread to the receiving one under a lock inside the Qt
// libraries, which are not instrumented: ThreadSanitizer cannot see that ordering and reports the
// call's captures as raced. In that build the post is ordered by a mutex it can see: held while
// posting, taken by the receiving thread before the call runs.
inline std::mutex& HandOverMutex() {
    static std::mutex m;
    return m;
}
#endif
}  // namespace queued_call_detail

// Queues `f` to run on the thread of `receiver` (any thread may call). `f` is moved into the call
// and dropped unrun when `receiver` is destroyed first.
template <class F>
void PostQueuedCall(QObject* receiver, F&& f) {
#ifdef PBXREC_TSAN_BUILD
    std::lock_guard posting(queued_call_detail::HandOverMutex());
    QMetaObject::invokeMethod(
        receiver,
        [call = std::forward<F>(f)]() mutable {
            { std::lock_guard received(queued_call_detail::HandOverMutex()); }
            call();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(receiver, std::forward<F>(f), Qt::QueuedConnection);
#endif
}

// Queues `done(result)` on the thread of `receiver`: how a worker thread hands a job's result to
// its owner. Any thread; dropped unrun when `receiver` is destroyed first.
template <class Done, class Result>
void PostResult(QObject* receiver, Done done, Result result) {
    PostQueuedCall(receiver, [done = std::move(done), r = std::move(result)]() mutable {
        done(std::move(r));
    });
}

}  // namespace platform
