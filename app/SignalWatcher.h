#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread (through a
// socket pair, the only safe way out of a signal handler), so that a service
// manager's stop shuts the program down cleanly.
class TSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TSignalWatcher(QObject *parent = nullptr);
    ~TSignalWatcher() override;

signals:
    void Terminate(int signal);

private:
    void Read();
    QSocketNotifier *m_notifier = nullptr;
};
