// Many runs of a program, a few at a time: each a separate child process (started
// without a shell, its arguments passed as they are), so a run that fails or crashes
// ends only itself.
#ifndef TEVRAK_HOST_STUDY_RUNNER_H
#define TEVRAK_HOST_STUDY_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "os/os.h"

namespace tevrak_host::study {

struct Job {
    std::vector<std::string> arguments;
    std::string output_path;  // the child's standard output and error
};

// Runs `program` `count` times, at most `parallel` at once, job(i) giving the i-th run's
// arguments; ended(i, run) is called as each ends (in the order they end), also for one
// that did not start.
void RunJobs(const std::string& program, std::size_t count, int parallel, const std::function<Job(std::size_t)>& job,
             const std::function<void(std::size_t, const os::ProgramRun&)>& ended);

}  // namespace tevrak_host::study

#endif
