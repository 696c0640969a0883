// What ThreadSanitizer is told to overlook in this test program, and why.
//
// runOnMainThread hands its work over through a queue under a std::mutex, which the sanitizer
// sees, but wakes the main loop with one queued call through Qt's event queue. Qt guards that
// queue with futex-based locks inside the uninstrumented Qt library, so the event object that
// the waking thread allocates and the main thread reads looks unordered to the sanitizer when
// the main loop was not asleep in poll (asleep, the eventfd it reads gives the order). The
// event carries no data of ours: only that allocation is overlooked, nothing that a streamer
// or the work handed over touches.
//
// The PulseAudio client library (uninstrumented) synchronises its threads with atomics of its
// own; what it reports about its own memory is not ours to judge.
//
// The C library sets up its time zone once, under a lock of its own that the sanitizer cannot
// see: the first log line of a streamer thread (syslog stamps it with the local time) and a
// QDateTime on the main thread may both be the first.
extern "C" const char *__tsan_default_suppressions();
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QMetaObject::invokeMethod\n"
           "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "race:tzset_internal\n";
}
