// SPDX-License-Identifier: MIT
// getaddrinfo_a, gai_error and gai_cancel for the plug-in under
// ThreadSanitizer.
//
// glibc runs each look-up of getaddrinfo_a in a thread it starts through
// its internal pthread_create, which ThreadSanitizer never sees: the
// thread's first malloc then crashes inside the sanitizer. The test program
// exports these functions instead (the loader binds the plug-in's calls to
// the program's symbols first), with glibc's contract and glibc's way of
// publishing a result: the look-up runs getaddrinfo in a thread of its own,
// stores the result and then the status outside any lock, and leaves the
// list of requests it holds under the lock; gai_error reads the status
// without the lock; gai_cancel tells, under the lock, whether the request
// is still held. A caller that read the result on gai_error's word alone
// would race with the thread, and ThreadSanitizer says so.
#include <netdb.h>

#include <mutex>
#include <set>
#include <thread>

namespace {

std::mutex requests_mutex;
std::set<const gaicb *> held_requests;  // guarded by requests_mutex

void run_request(gaicb *request) {
    addrinfo *results = nullptr;
    const int status =
        getaddrinfo(request->ar_name, request->ar_service, request->ar_request, &results);
    request->ar_result = results;
    __atomic_store_n(&request->__return, status, __ATOMIC_RELAXED);
    const std::lock_guard<std::mutex> lock(requests_mutex);
    held_requests.erase(request);
}

}  // namespace

// The names glibc gives them: global, with C linkage.
extern "C" {

int getaddrinfo_a(int mode, gaicb *list[], int count, sigevent * /*notification*/) {
    if (mode != GAI_NOWAIT) {
        return EAI_SYSTEM;
    }
    for (int i = 0; i < count; i++) {
        if (list[i] == nullptr) {
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(requests_mutex);
            __atomic_store_n(&list[i]->__return, EAI_INPROGRESS, __ATOMIC_RELAXED);
            held_requests.insert(list[i]);
        }
        std::thread(run_request, list[i]).detach();
    }
    return 0;
}

int gai_error(gaicb *request) {
    return __atomic_load_n(&request->__return, __ATOMIC_RELAXED);
}

int gai_cancel(gaicb *request) {
    const std::lock_guard<std::mutex> lock(requests_mutex);
    return held_requests.count(request) != 0 ? EAI_NOTCANCELED : EAI_ALLDONE;
}
}
