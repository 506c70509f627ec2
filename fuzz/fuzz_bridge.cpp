// Fuzzes the routing of server lines on a live bridge: one TMainForm, set up as
// at start-up (FormShow has run, the player is aa%3A01), takes each line of the
// input through HandleResponse, framed by a TLineBuffer as the link frames what
// it receives. Nothing is connected: commands the bridge sends go only to its
// activity log, display lines to no panel.
//
// Two kinds of line are not sent to HandleResponse:
// - "player id ..." replies are left out. Selecting the player they name waits
//   two seconds (the window's Delay) for the player's replies, which would make
//   every such input a hang for libFuzzer; the selection itself is covered by
//   the tests.
// - "panel <command>" lines go to the panel service's HandlePanelCommand, as if a
//   panel had sent <command>: so the browse menu runs over the lists that the
//   page lines before it fetched. No server line starts with "panel ".
//
// Everything cheap to reset is reset before each input, so that an input that
// fails also fails when run alone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "slimlink/LineBuffer.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

TMainForm *Form = nullptr;

void Reset(TMainForm &form)
{
    for (TMusicListType *list : { form.Artists.get(), form.Albums.get(), form.Genres.get(),
                 form.Playlists.get(), form.Songs.get() })
        list->Clear();
    // The counters of page replies that added nothing are private: a total that
    // differs from the (empty) list held, and a count reply, set them to zero.
    for (const QByteArray &line : { "info total artists 1"_ba, "info total albums 1"_ba,
                 "info total genres 1"_ba, "playlists 0 0 count%3A0"_ba,
                 "playlists tracks 0 0 count%3A0"_ba, "songs 0 0 count%3A0"_ba })
        form.HandleResponse(line);

    form.Paused = false;
    form.MenuState = 0;
    form.ArtistCount = 0;
    form.AlbumCount = 0;
    form.PlaylistCount = 0;
    form.GenreCount = 0;
    form.SongCount = 0;
    form.FilterTag.clear();
    form.TopMenu->clear();
    form.ItemNames->clear();
    form.SeekTimer->stop();
    for (int i = 0; i < 3; ++i) {
        PlayingPath[i] = -1;
        BrowsePath[i] = -1;
    }

    TClient &panel = *form.Panel;
    panel.Items.clear();
    panel.ButtonState = 4095;
    panel.ListTitle = "SqueezeBox"_ba;
    panel.Title.clear();
    panel.Artist.clear();
    panel.Album.clear();
    panel.Volume = 0;
    panel.RepeatMode = 0;
    panel.ShuffleMode = 0;
    panel.Duration = 0;
    panel.Elapsed = 0;
    panel.PlayState = 0;
    panel.SelectedIndex = 0;
    panel.HighlightLine = 0;
}

// The read loop drops a line whose handling throws. A number that does not read
// is the failure to expect; any other exception is reported as a finding.
template <typename Handle>
void Guarded(const QByteArray &line, Handle handle)
{
    try {
        handle();
    } catch (const TParseError &) {
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bridge: line \"%s\" threw %s\n", line.constData(), error.what());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen"_ba);
    // Every log line also goes to standard output: keep it out of the fuzzer's
    // output unless asked for.
    if (qgetenv("MORVANE_FUZZ_LOG").isEmpty()) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    static int argc = 1;
    static char name[] = "fuzz_bridge";
    static char *argv[] = { name, nullptr };
    // Neither is ever destroyed: they live as long as the process.
    new QApplication(argc, argv);
    Form = new TMainForm(QStringList{ u"/Mac=aa%3A01"_s });
    Form->ShowWindowLog = false; // the log widget would only slow each line down
    Form->FormShow();
    if (Form->PlayerId != "aa%3A01"_ba) {
        std::fprintf(stderr, "bridge: the player id option was not taken\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TMainForm &form = *Form;
    Reset(form);

    TLineBuffer rx;
    rx.Append(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    rx.Append("\n"_ba); // an unfinished last line is taken too
    QByteArray line;
    while (rx.TakeLine(line)) {
        if (line.startsWith("player id "))
            continue;
        if (line.startsWith("panel ")) {
            const QByteArray command = line.sliced(6);
            Guarded(line, [&] {
                form.Panel->HandlePanelCommand(command);
            });
            continue;
        }
        Guarded(line, [&] {
            form.HandleResponse(line);
        });
    }
    if (form.PlayerId != "aa%3A01"_ba) {
        std::fprintf(stderr, "bridge: the player changed without a player id reply\n");
        std::abort();
    }
    return 0;
}
