/*
 * Carries a Job from the caller to a GLib worker thread and back. run_blocking allocates it,
 * run_job stores the reply in it, and finish_job hands that reply to `done` and frees it; the
 * threads use it in turn, so it needs no lock.
 */
#include "shell/glib_runtime.hpp"

#include <gio/gio.h>

#include <optional>

namespace quorvel::shell {
namespace {

struct Job {
  std::function<Reply()> work;
  Respond done;
  std::optional<Reply> reply;
};

void run_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  try {
    job->reply = job->work();
  } catch (const CommandError& e) {
    job->reply = Reply::error(e.text());
  } catch (const std::exception& e) {
    job->reply = Reply::error(e.what());
  }
  g_task_return_boolean(task, TRUE);
}

// Runs on the main loop: the context that was current when the task was made.
void finish_job(GObject*, GAsyncResult*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->done(std::move(*job->reply));
  delete job;
}

}  // namespace

void GlibRuntime::run_blocking(std::function<Reply()> work, Respond done) {
  auto* job = new Job{std::move(work), std::move(done), std::nullopt};
  GTask* task = g_task_new(nullptr, nullptr, finish_job, job);
  // No destroy function is given because finish_job deletes the job; one here would free it twice.
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, run_job);
  g_object_unref(task);
}

}  // namespace quorvel::shell
