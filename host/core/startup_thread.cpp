/*
 * Runs a piece of work on a new pthread with a chosen stack size while the caller blocks, and
 * turns an exception into a false return with a message. The outcome travels in a Job on the
 * caller's stack, which the join keeps alive and lets the caller read without a lock.
 */
#include "core/startup_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace velune {
namespace {

struct Job {
    const std::function<void()>* work;
    std::string error;
    bool failed = false;
};

void* runJob(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // An exception that escaped a thread's start routine would terminate the process, so both
    // handlers store it in the job instead.
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        job->failed = true;
        job->error = e.what();
    } catch (...) {
        job->failed = true;
        job->error = "unknown error";
    }
    return nullptr;
}

}  // namespace

bool runOnStartupThread(const std::function<void()>& work, std::size_t stackBytes,
                        std::string& error) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        error = std::string("cannot prepare the start-up thread: ") + std::strerror(rc);
        return false;
    }
    Job job{&work, {}, false};
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stackBytes);
    // Pthread calls return their error code instead of setting errno, so rc carries whichever call
    // failed first to strerror.
    if (rc == 0) rc = pthread_create(&thread, &attr, runJob, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        error = std::string("cannot create the start-up thread: ") + std::strerror(rc);
        return false;
    }
    pthread_join(thread, nullptr);
    if (job.failed) {
        error = "building the application context failed: " + job.error;
        return false;
    }
    return true;
}

}  // namespace velune
