#include "base/background.h"

#include <gio/gio.h>

#include <exception>
#include <utility>

#include "base/glib_ptr.h"

namespace velune {
namespace {

struct Job {
    std::function<void()> work;
    std::function<void()> done;
};

void guarded(const std::function<void()>& fn, const char* where) {
    try {
        fn();
    } catch (const std::exception& e) {
        g_warning("%s: %s", where, e.what());
    } catch (...) {
        g_warning("%s: unknown error", where);
    }
}

void runJob(GTask* task, gpointer, gpointer data, GCancellable*) {
    guarded(static_cast<Job*>(data)->work, "background work");
    g_task_return_boolean(task, TRUE);
}

void finishJob(GObject*, GAsyncResult*, gpointer data) {
    // The task still holds the job until it is finalized, after this.
    guarded(static_cast<Job*>(data)->done, "background reply");
}

}  // namespace

void runInBackground(std::function<void()> work, std::function<void()> done) {
    auto* job = new Job{std::move(work), std::move(done)};
    // g_task_new picks up the caller's thread-default context for the callback.
    const GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, finishJob, job));
    g_task_set_task_data(task.get(), job, [](gpointer p) { delete static_cast<Job*>(p); });
    // The running task holds a reference of its own until it has answered.
    g_task_run_in_thread(task.get(), runJob);
}

}  // namespace velune
