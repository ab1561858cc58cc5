#include <sys/inotify.h>
#include <unistd.h>

#include "flow_env.h"

namespace brm::test {

struct ReplaceCounter::Watch {
    int fd = -1;
};

ReplaceCounter::ReplaceCounter(const fs::path& dir, std::string name)
    : watch_(std::make_unique<Watch>()), name_(std::move(name)) {
    watch_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Creations are watched too, only so that successive renames are not merged into one
    // event (inotify merges identical events that follow each other unread).
    if (watch_->fd >= 0)
        inotify_add_watch(watch_->fd, dir.c_str(), IN_MOVED_TO | IN_CREATE);
}

ReplaceCounter::~ReplaceCounter() {
    if (watch_->fd >= 0)
        ::close(watch_->fd);
}

int ReplaceCounter::take() {
    // The kernel queues an event before the rename returns: every one is there to read.
    int count = 0;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = ::read(watch_->fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if ((ev->mask & IN_MOVED_TO) && ev->len > 0 && name_ == ev->name)
                ++count;
            p += sizeof(inotify_event) + ev->len;
        }
    }
    return count;
}

}  // namespace brm::test
