/*
 * Runs the simulated server as a command-line program: it parses the options, starts listening,
 * reports the outcome on standard output and enters the event loop. Control commands from standard
 * input are handled in that same loop, so they share one thread with the server's connections. The
 * line buffer outlives the single reads, which lets a command arrive in pieces.
 */
#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "SimOptions.h"
#include "SimServer.h"
#include "wire/LineBuffer.h"

namespace {

// Control commands come one a line on standard input; the answers go to
// standard output. At the end of the input the server goes on without them.
void ReadControl(TSimServer *server, QSocketNotifier *notifier, TLineBuffer *buffer)
{
    char data[4096];
    // Read once per activation: a second read could block and stall the whole server. Input beyond
    // 4096 bytes activates the notifier again.
    const ssize_t count = ::read(STDIN_FILENO, data, sizeof data);
    // At the end of input the descriptor stays readable, so an enabled notifier would fire without
    // pause. A last command without its LF is not carried out.
    if (count <= 0) {
        notifier->setEnabled(false);
        return;
    }
    buffer->Append(QByteArray(data, count));
    QByteArray line;
    // Take every complete line now, since lines left in the buffer do not activate the notifier.
    // After "off 2\non", "off 2" runs and "on" waits for the next read.
    while (buffer->TakeLine(line)) {
        const QByteArray command = line.trimmed();
        if (command.isEmpty())
            continue;
        const QByteArray answer = server->Control(command) + '\n';
        std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvane-simserver"));

    TSimOptions options;
    QString error;
    bool helpShown = false;
    bool seedGiven = false;
    // False also covers the help text, which goes to standard output with exit code 0; a real
    // error gives 2.
    if (!ParseSimOptions(QCoreApplication::arguments(), &options, &error, &helpShown, &seedGiven)) {
        std::fputs(qPrintable(error + QLatin1Char('\n')), helpShown ? stdout : stderr);
        return helpShown ? 0 : 2;
    }

    TSimServer server(options);
    if (!server.Listen()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.ErrorString()));
        return 1;
    }
    // Scripts and tests read the port from this first line.
    std::printf("listening on %s:%u\n", qPrintable(server.Address().toString()),
            unsigned(server.Port()));
    // A failed discovery is reported but does not end the program; a negative port option prints
    // nothing.
    if (server.DiscoveryPort() != 0)
        std::printf("discovery on udp port %u\n", unsigned(server.DiscoveryPort()));
    else if (options.DiscoveryPort >= 0)
        std::printf("no discovery: udp port %d: %s\n", options.DiscoveryPort,
                qPrintable(server.DiscoveryError()));
    if (server.HttpPort() != 0)
        std::printf("http on port %u\n", unsigned(server.HttpPort()));
    else if (options.HttpPort >= 0)
        std::printf("no http: port %d: %s\n", options.HttpPort, qPrintable(server.HttpError()));
    if (options.Timing.Exact)
        std::printf("timing: exact\n");
    else
        std::printf("timing: realistic, seed %u%s\n", unsigned(server.Seed()),
                seedGiven ? "" : " (repeat with --seed)");
    if (!options.Quiet) {
        const TSimLibrary &library = server.Library();
        std::printf("library: %lld artists, %lld albums, %lld genres, %lld songs, %lld playlists; "
                    "%d player(s)\n",
                qint64(library.Artists.size()), qint64(library.Albums.size()),
                qint64(library.Genres.size()), qint64(library.Songs.size()),
                qint64(library.Playlists.size()), server.PlayerCount());
    }
    // Into a pipe, standard output is block-buffered; without this flush a script would wait for
    // the port while the event loop runs.
    std::fflush(stdout);

    QSocketNotifier control(STDIN_FILENO, QSocketNotifier::Read);
    TLineBuffer controlBuffer;
    QObject::connect(
            &control, &QSocketNotifier::activated, &server, [&server, &control, &controlBuffer] {
                ReadControl(&server, &control, &controlBuffer);
            });
    return app.exec();
}
