#pragma once

#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "ElapsedClock.h"
#include "PanelLook.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class TElidedLabel;
class TPanelLink;

// A wall panel in a window (800 x 480, dark, large text and buttons): shows
// what Morvane sends through the link and sends the buttons' commands. While
// what it holds is not Morvane's current word (no link, or "Disconnected") it
// says "Not connected" where the title goes, shows no play state, no time and
// no cover picture, and its controls are greyed out. The cover square shows
// the picture Morvane sent with Art, scaled to fit, or a music note when there
// is none or it cannot be read.
// Widgets carry object names ("playButton", "titleLabel", ...) for tests.
class TPanelWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int VolumeDebounceMs = 150; // while the slider is dragged
    static constexpr int CoverSize = 144; // the square the cover picture fits in

    explicit TPanelWindow(TPanelLink *link, QWidget *parent = nullptr);

    const TElapsedClock &Clock() const { return m_clock; }

private:
    QWidget *BuildNowPlaying();
    QWidget *BuildList();
    QPushButton *IconButton(const QString &name, TIcon icon);
    QPushButton *TransportButton(const QString &name, TIcon icon, const QByteArray &command);
    QPushButton *HoldButton(
            const QString &name, TIcon icon, const QByteArray &press, const QByteArray &release);

    void ShowStatus();
    void ShowLive();
    void ShowTrackText();
    void ShowTrackInfo();
    void ShowTime();
    void ShowMode();
    void ShowVolume();
    void ShowButtonState();
    void ReadArt();
    void ShowCover();
    void ShowHighlight(qint32 line);
    void AddListItem(const QString &text);
    void ClearList();
    void Send(const QByteArray &command);
    void VolumeSliderChanged();
    void SendVolume();

    TPanelLink *m_link;
    TElapsedClock m_clock;
    QTimer m_volumeTimer;
    qint32 m_highlight = -1;
    bool m_showingVolume = false; // the slider moves because Morvane said so
    int m_sentVolume = -1;
    bool m_toldDisconnected = false; // since the state was last current
    QList<QWidget *> m_controls; // greyed out while not connected
    QPixmap m_art; // the cover picture, scaled; null: none, or not a picture

    QLabel *m_statusDot = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_buttonState = nullptr;
    QLabel *m_playState = nullptr;
    QLabel *m_cover = nullptr;
    TElidedLabel *m_title = nullptr;
    TElidedLabel *m_artist = nullptr;
    TElidedLabel *m_album = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_elapsed = nullptr;
    QLabel *m_duration = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_repeat = nullptr;
    QPushButton *m_shuffle = nullptr;
    QSlider *m_volume = nullptr;
    QLabel *m_volumeText = nullptr;
    TElidedLabel *m_listTitle = nullptr;
    QListWidget *m_list = nullptr;
};
