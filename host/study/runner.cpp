/*
 * Keeps up to a set number of child programs running, starting the next job as a place falls free
 * and reporting each through `ended`.
 */
#include "study/runner.h"

namespace tevrak_host::study {

void RunJobs(const std::string& program, std::size_t count, int parallel, const std::function<Job(std::size_t)>& job,
             const std::function<void(std::size_t, const os::ProgramRun&)>& ended) {
    // Zero or a negative `parallel` counts as one, since with no place the outer loop would never
    // finish.
    const std::size_t most = parallel > 1 ? static_cast<std::size_t>(parallel) : 1;
    std::vector<os::RunningProgram> running;
    std::vector<std::size_t> which;  // the job of each running program
    std::size_t next = 0;
    // After an interrupt (the running children are ended by it) no further job starts.
    auto more = [&] { return next < count && os::InterruptReceived() == 0; };
    while (more() || !running.empty()) {
        while (more() && running.size() < most) {
            const std::size_t i = next++;
            const Job j = job(i);
            os::RunningProgram started;
            os::ProgramRun failed;
            if (!os::StartProgram(program, j.arguments, j.output_path, started, failed)) {
                // A job that did not start takes no place; it is reported at once and the next is
                // tried.
                ended(i, failed);
                continue;
            }
            running.push_back(started);
            which.push_back(i);
        }
        if (running.empty()) continue;
        os::ProgramRun run;
        const std::size_t done = os::WaitForAnyProgram(running, run);
        const std::size_t i = which[done];
        // `running` and `which` share their indices, so both must lose the same entry.
        running.erase(running.begin() + static_cast<long>(done));
        which.erase(which.begin() + static_cast<long>(done));
        ended(i, run);
    }
}

}  // namespace tevrak_host::study
