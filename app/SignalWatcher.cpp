/*
 * Carries a signal into the event loop: OnSignal writes its number as one byte to a socket pair,
 * and the notifier on the other end calls Read, which emits Terminate.
 */
#include "app/SignalWatcher.h"

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

int SignalPipe[2] = { -1, -1 };

extern "C" void OnSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[0], &byte, 1);
}

} // namespace

TSignalWatcher::TSignalWatcher(QObject *parent)
    : QObject(parent)
{
    // The pair outlives the watcher and is used again by a later one. If it cannot be made, no
    // handler is installed.
    if (SignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(SignalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalWatcher::Read);

    // Installed last, so that the handler has a pair to write to from its first call.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TSignalWatcher::~TSignalWatcher()
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

void TSignalWatcher::Read()
{
    unsigned char byte = 0;
    if (::read(SignalPipe[1], &byte, 1) == 1)
        emit Terminate(byte);
}
