// Fuzzes the pure pieces of the catalogue fetch: the page parser for each of
// the six kinds, the count reader, and the page arithmetic and page requests
// with numbers taken from the input (its last bytes; the parser and the count
// reader see the whole input).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include "slimlink/Pages.h"
#include "slimlink/TextCodec.h"

using namespace Qt::StringLiterals;

namespace {

// Aborting makes libFuzzer record the input as a crash. Unlike assert, this also works in builds
// that define NDEBUG.
void Check(bool condition, const char *property)
{
    if (!condition) {
        std::fprintf(stderr, "catalogue: broken property: %s\n", property);
        std::abort();
    }
}

const TLibraryKind *const Kinds[] = { &ArtistsKind, &AlbumsKind, &GenresKind, &PlaylistsKind,
    &PlaylistTracksKind, &SongsKind };

void CheckPageMath(qint32 total)
{
    // For 250, P is 2 and R is 50; for 200, P is 2 and R is 0; for 40, P is 0 and R is the whole
    // 40.
    const TPageMath page = PageMath(total);
    if (total >= 0) {
        Check(page.P == total / 100, "P is the number of full pages");
        Check(page.R == (page.P >= 1 ? total % 100 : total), "R is the last page's size");
    } else {
        // Division truncates toward zero, so P may be negative here (-250 / 100 is -2), while R
        // must hand the total back unchanged.
        Check(page.P <= 0 && page.R == total, "no full page of a negative total");
    }
}

// The pages the bridge asks for one after the other cover the whole list, each
// at most 100 long.
void CheckPaging(qint32 total)
{
    // Zero or less leaves nothing to ask for, and the upper bound keeps the loop below to 10,000
    // rounds per input.
    if (total <= 0 || total > 1000000)
        return;
    const TPageMath page = PageMath(total);
    qint32 held = 0;
    qint32 count = page.P >= 1 ? 100 : total;
    while (held < total) {
        Check(count > 0 && count <= 100, "a page asks for 1 to 100 items");
        held += count;
        // R is asked for only once all full pages are held: 250 goes 100, 100, 50. With 200, R is
        // 0, but held has reached the total by then, so the loop ends before that 0 is used.
        count = held == page.P * 100 ? page.R : 100;
    }
    Check(held == total, "the pages add up to the total");
}

void CheckRequest(const TLibraryKind &kind, qint32 from, qint32 count, const QByteArray &filter,
        bool firstPage)
{
    const QByteArray line = PageRequest(kind, from, count, filter, firstPage);
    const QByteArray head =
            kind.Request + ' ' + QByteArray::number(from) + ' ' + QByteArray::number(count);
    Check(line.startsWith(head), "a request opens with its words, start and count");
    // The first playlists page is exempt from the filter check; its later pages are not.
    if (kind.Which == TLibraryKind::PlaylistTracks || kind.Which == TLibraryKind::Songs
            || (kind.Which == TLibraryKind::Playlists && !firstPage))
        Check(line.contains(filter), "the request carries its filter");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    for (const TLibraryKind *kind : Kinds) {
        for (const TTrack &track : ParsePage(*kind, input)) {
            Check(!track.Id.contains(' '), "an id holds no blank");
            if (!kind->SongFields)
                Check(track.Artist.isEmpty() && track.Album.isEmpty() && track.Duration.isEmpty(),
                        "only songs keep artist, album and duration");
        }
    }

    // Stays -1 when the input has no tag, in which case ReadCount has to throw.
    const qsizetype tag = input.lastIndexOf("count%3A"_ba);
    qint32 count = 0;
    bool read = false;
    try {
        count = ReadCount(input);
        read = true;
    } catch (const TParseError &) {
    }
    qint32 expected = 0;
    // Checked both ways: ReadCount must succeed exactly when a tag is followed by a readable
    // number. The tag is 8 bytes long, and testing tag >= 0 first keeps sliced() from running on a
    // position that was not found.
    Check(read == (tag >= 0 && TryReadInt(QByteArrayView(input).sliced(tag + 8), &expected)),
            "ReadCount reads the number after the last count tag");
    if (read) {
        Check(count == expected, "ReadCount's value");
        CheckPageMath(count);
        CheckPaging(count);
    }

    // Integers are taken from the end of the data, and once it runs out each one is the lowest
    // qint32. Reordering these calls changes what saved inputs mean.
    FuzzedDataProvider numbers(data, size);
    const qint32 total = numbers.ConsumeIntegral<qint32>();
    const qint32 from = numbers.ConsumeIntegral<qint32>();
    const qint32 pageCount = numbers.ConsumeIntegral<qint32>();
    const bool firstPage = numbers.ConsumeBool();
    CheckPageMath(total);
    CheckPaging(total);
    // The filter is the text before the first blank, so it holds none itself; without a blank,
    // indexOf gives -1 and the filter is empty.
    const QByteArray filter = input.left(qMax<qsizetype>(0, input.indexOf(' ')));
    for (const TLibraryKind *kind : Kinds)
        CheckRequest(*kind, from, pageCount, filter, firstPage);
    return 0;
}
