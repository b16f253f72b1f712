#pragma once

#include <QtCore/QtGlobal>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>

// For its lifetime, every write of this process past `bytes` into a file fails. With
// `kill_on_excess` the system ends the process at that write, as it does by default;
// otherwise the write fails with EFBIG ("File too large") and the program carries on.
class FileSizeLimit
{
public:
    FileSizeLimit(rlim_t bytes, bool kill_on_excess)
    {
        struct sigaction action = {};
        action.sa_handler = kill_on_excess ? SIG_DFL : SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, &old_action_);
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool is_set() const { return set_; }

private:
    rlimit old_limit_ = {};
    struct sigaction old_action_ = {};
    bool set_ = false;
};

#endif
