// Fuzzes the routing of server lines on a live bridge: a TMainForm, set up as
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
// Each input gets a window of its own, so that an input that fails also
// fails when run alone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <QTimer>

#include "app/MainForm.h"
#include "panel/Client.h"
#include "slimlink/TextCodec.h"
#include "wire/LineBuffer.h"

using namespace Qt::StringLiterals;

namespace {

// A window as at start-up: FormShow has run, the player is aa%3A01.
std::unique_ptr<TMainForm> NewForm()
{
    TBridgeSettings settings;
    settings.ShowWindowLog = false; // the log widget would only slow each line down
    auto form = std::make_unique<TMainForm>(QStringList{ u"/Mac=aa%3A01"_s }, settings);
    form->FormShow();
    return form;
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
    // It lives as long as the process.
    new QApplication(argc, argv);
    if (NewForm()->PlayerId() != "aa%3A01"_ba) {
        std::fprintf(stderr, "bridge: the player id option was not taken\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::unique_ptr<TMainForm> window = NewForm();
    TMainForm &form = *window;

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
                form.Panel().HandlePanelCommand(command);
            });
            continue;
        }
        Guarded(line, [&] {
            form.HandleResponse(line);
        });
    }
    if (form.PlayerId() != "aa%3A01"_ba) {
        std::fprintf(stderr, "bridge: the player changed without a player id reply\n");
        std::abort();
    }
    return 0;
}
