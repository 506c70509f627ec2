#include <cstdio>

#include <QCoreApplication>

#include "SimOptions.h"
#include "SimServer.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvane-simserver"));

    TSimOptions options;
    QString error;
    bool helpShown = false;
    if (!ParseSimOptions(QCoreApplication::arguments(), &options, &error, &helpShown)) {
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
    if (!options.Quiet) {
        const TSimLibrary &library = server.Library();
        std::printf("library: %lld artists, %lld albums, %lld genres, %lld songs, %lld playlists; "
                    "%d player(s)\n",
                qint64(library.Artists.size()), qint64(library.Albums.size()),
                qint64(library.Genres.size()), qint64(library.Songs.size()),
                qint64(library.Playlists.size()), server.PlayerCount());
    }
    std::fflush(stdout);
    return app.exec();
}
