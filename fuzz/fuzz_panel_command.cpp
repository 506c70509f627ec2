// Fuzzes the dispatch of panel command lines: TClient::HandlePanelCommand on
// each line of the input, split as a panel connection splits what it receives
// (LF, and one CR before it). The panel service is never started: nothing
// listens, and the display lines go to no panel. The handlers only count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QCoreApplication>

#include "panel/Client.h"
#include "panel/PanelConnection.h"
#include "slimlink/TextCodec.h"
#include "wire/LineBuffer.h"

using namespace Qt::StringLiterals;

namespace {

void Check(bool condition, const char *property)
{
    if (!condition) {
        std::fprintf(stderr, "panel command: broken property: %s\n", property);
        std::abort();
    }
}

enum Event {
    Play,
    Stop,
    Next,
    Prev,
    FFPress,
    FFRelease,
    FRPress,
    FRRelease,
    Repeat,
    Shuffle,
    Volume,
    ListSelect,
    Menu,
    ClientReady,
    EventCount
};

std::array<int, EventCount> Raised{};

TClient *MakeClient()
{
    auto *client = new TClient(TClient::DefaultPort);
    // Each signal counts its kind.
    const auto count = [client](auto signal, int kind) {
        QObject::connect(client, signal, client, [kind] {
            ++Raised[kind];
        });
    };
    count(&TClient::OnPlay, Play);
    count(&TClient::OnStop, Stop);
    count(&TClient::OnNext, Next);
    count(&TClient::OnPrev, Prev);
    count(&TClient::OnFFPress, FFPress);
    count(&TClient::OnFFRelease, FFRelease);
    count(&TClient::OnFRPress, FRPress);
    count(&TClient::OnFRRelease, FRRelease);
    count(&TClient::OnRepeat, Repeat);
    count(&TClient::OnShuffle, Shuffle);
    count(&TClient::OnVolume, Volume);
    count(&TClient::OnListSelect, ListSelect);
    count(&TClient::OnMenu, Menu);
    count(&TClient::OnClientReady, ClientReady);
    QObject::connect(client, &TClient::OnError, client, [](const QString &) {});
    return client;
}

// The event a line that is exactly one command word raises.
int WholeWordEvent(const QByteArray &line)
{
    static const std::pair<QByteArray, int> words[] = {
        { "Play"_ba, Play },
        { "Stop"_ba, Stop },
        { "Next"_ba, Next },
        { "Prev"_ba, Prev },
        { "Menu"_ba, Menu },
        { "FFPress"_ba, FFPress },
        { "FFRelease"_ba, FFRelease },
        { "FRPress"_ba, FRPress },
        { "FRRelease"_ba, FRRelease },
        { "Client Ready"_ba, ClientReady },
    };
    for (const auto &[word, event] : words) {
        if (line == word)
            return event;
    }
    return -1;
}

void Dispatch(TClient &client, const QByteArray &line)
{
    const std::array<int, EventCount> before = Raised;
    bool threw = false;
    try {
        client.HandlePanelCommand(line);
    } catch (const TParseError &) {
        threw = true; // the connection would be ended
    }

    int raised = 0;
    for (int i = 0; i < EventCount; ++i) {
        Check(Raised[i] - before[i] >= 0 && Raised[i] - before[i] <= 1, "one event at most");
        raised += Raised[i] - before[i];
    }
    Check(raised <= 1, "one event per line at most");
    // Only the commands that carry a number can fail, and they name themselves.
    const bool numbered = line.contains("ListSelect"_ba) || line.contains("Repeat"_ba)
            || line.contains("Shuffle"_ba) || line.contains("Volume"_ba);
    if (threw)
        Check(numbered && raised == 0, "only a number fails, and then no event runs");
    const int word = WholeWordEvent(line);
    if (word >= 0)
        Check(raised == 1 && Raised[word] == before[word] + 1, "a command word raises its event");
    if (numbered && !threw)
        Check(raised == 1, "a command with a valid number raises its event");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_panel_command";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv); // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TClient *client = MakeClient(); // lives as long as the process
    TLineBuffer lines;
    lines.Append(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    lines.Append("\n"_ba); // the unfinished rest, taken as a line here too
    QByteArray line;
    while (lines.TakeLine(line))
        Dispatch(*client, line);
    Check(!client->IsListening(), "dispatch never opens the service");
    return 0;
}
