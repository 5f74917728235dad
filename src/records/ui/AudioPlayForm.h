// The playback window: plays one voice file through the audio output and shows its position and
// duration.
#pragma once

#include <QAudioDevice>
#include <QWidget>
#include <memory>

class QAudioSink;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace records {

class TAlawPcmSource;

// Created hidden at start-up and reused by every playback; closing it stops and unloads the file
// and hides it. The position and the duration are counted from the samples (8000 a second).
// Without an audio output device it says so in Chinese in its status line and plays nothing.
// Main thread only.
class TAudioPlay_Form final : public QWidget {
    Q_OBJECT
  public:
    // `device` is the audio output to play on; a null device means there is none.
    explicit TAudioPlay_Form(QAudioDevice device, QWidget* parent = nullptr);
    ~TAudioPlay_Form() override;

    // Loads the voice file at `path` and starts playing it. Returns false when the file is not a
    // readable A-law WAV file (the status line says so and the previous item is unloaded).
    // Playback that cannot start for lack of an audio device still loads the file, so its
    // duration shows; the status line says why nothing is heard.
    bool Play(const QString& path);
    // Stops and rewinds (the file stays loaded).
    void Stop();
    // Pauses, or resumes a paused playback.
    void TogglePause();
    // Moves the play position (in samples; clamped to the file).
    void SeekSample(qint64 sample);
    // Unloads the file (what an empty source does).
    void Unload();

    bool IsLoaded() const { return source_ != nullptr; }
    bool IsPlaying() const;
    // Play position and length of the loaded item as texts ("mm:ss", "h:mm:ss" from one hour up);
    // empty when nothing is loaded.
    QString PositionText() const;
    QString DurationText() const;
    qint64 PositionSamples() const;
    // The status line below the controls (reasons why nothing plays).
    QString StatusText() const;

    // Refreshes StaticText_StartTime and StaticText_TimeLong (Timer1, every second).
    void Timer1Timer();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void StartSink();
    void OnSliderMoved(int value);
    void SetStatus(const QString& text);

    // Constant after construction.
    const QAudioDevice device_;
    QLabel* StaticText_StartTime_ = nullptr;
    QLabel* StaticText2_ = nullptr;
    QLabel* StaticText_TimeLong_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QToolButton* stopButton_ = nullptr;
    QSlider* positionSlider_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* Timer1_ = nullptr;
    // The loaded item and its output.
    std::unique_ptr<TAlawPcmSource> source_;
    std::unique_ptr<QAudioSink> sink_;
    qint64 startSample_ = 0;  // where the output started playing
};

}  // namespace records
