// Playback window: A-law voice files decoded by our reader and played through QAudioSink.
#include "records/ui/AudioPlayForm.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "records/AlawPcmSource.h"

namespace records {

namespace {

// Makes one header label, 17 pixels high, at the top edge of the window. Its background is filled
// in a light blue-grey, so the three labels read as one strip.
QLabel* StaticText(QWidget* parent, const char* name, int x, int width) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, 0, width, 17);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(240, 240, 255));
    l->setPalette(p);
    return l;
}

}  // namespace

// The three labels sit side by side across the top (0–129, 129–274, 274–377), filling the
// 377-pixel width. The player area sits below them from y 17.
TAudioPlay_Form::TAudioPlay_Form(QAudioDevice device, QWidget* parent)
    : QWidget(parent, Qt::Dialog), device_(std::move(device)) {
    setObjectName(QStringLiteral("AudioPlay_Form"));
    setFixedSize(377, 63);
    StaticText_StartTime_ = StaticText(this, "StaticText_StartTime", 0, 129);
    StaticText2_ = StaticText(this, "StaticText2", 129, 145);
    StaticText_TimeLong_ = StaticText(this, "StaticText_TimeLong", 274, 103);
    StaticText_TimeLong_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The player area: transport buttons, position slider and a status line.
    auto* player = new QWidget(this);
    player->setObjectName(QStringLiteral("WindowsMediaPlayer_RecordVoice"));
    player->setGeometry(0, 17, 378, 46);
    auto* column = new QVBoxLayout(player);
    column->setContentsMargins(2, 1, 2, 1);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    playButton_ = new QToolButton(player);
    playButton_->setObjectName(QStringLiteral("Button_Play"));
    playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    playButton_->setToolTip(QStringLiteral("播放/暂停"));
    stopButton_ = new QToolButton(player);
    stopButton_->setObjectName(QStringLiteral("Button_Stop"));
    stopButton_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    stopButton_->setToolTip(QStringLiteral("停止"));
    positionSlider_ = new QSlider(Qt::Horizontal, player);
    positionSlider_->setObjectName(QStringLiteral("Slider_Position"));
    row->addWidget(playButton_);
    row->addWidget(stopButton_);
    row->addWidget(positionSlider_, 1);
    column->addLayout(row);
    status_ = new QLabel(player);
    status_->setObjectName(QStringLiteral("Label_Status"));
    column->addWidget(status_);

    // Timer1 is started by Play and stopped by closeEvent. Until Play starts it, the texts refresh
    // only on explicit Timer1Timer calls.
    Timer1_ = new QTimer(this);
    Timer1_->setObjectName(QStringLiteral("Timer1"));
    Timer1_->setInterval(1000);
    connect(Timer1_, &QTimer::timeout, this, &TAudioPlay_Form::Timer1Timer);
    connect(playButton_, &QToolButton::clicked, this, &TAudioPlay_Form::TogglePause);
    connect(stopButton_, &QToolButton::clicked, this, &TAudioPlay_Form::Stop);
    connect(positionSlider_, &QSlider::sliderMoved, this, &TAudioPlay_Form::OnSliderMoved);
}

TAudioPlay_Form::~TAudioPlay_Form() { Unload(); }

bool TAudioPlay_Form::Play(const QString& path) {
    // The previous item is unloaded first, so a file that cannot be read leaves nothing loaded.
    Unload();
    QString error;
    std::optional<TAlawWav> wav = ReadAlawWav(path, &error);
    if (!wav) {
        // A reader error that begins with "open " means the file could not be opened. Any other
        // error is reported as a file that is not A-law WAV.
        SetStatus(error.startsWith(QLatin1String("open "))
                      ? QStringLiteral("无法打开该语音文件")
                      : QStringLiteral("无法播放该语音文件（不是A-law格式的WAV文件）"));
        // Refreshes the labels, which blank out now that nothing is loaded.
        Timer1Timer();
        return false;
    }
    source_ = std::make_unique<TAlawPcmSource>(std::move(*wav));
    // Unbuffered, so QIODevice keeps no read-ahead and SamplesServed counts only what the sink has
    // actually read.
    source_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The slider counts whole seconds, truncated. For example, 20000 samples at 8000 a second give
    // a range of 0 to 2.
    positionSlider_->setRange(0, static_cast<int>(source_->SampleCount() / source_->SampleRate()));
    SetStatus(QString());
    // StartSink may only set a status line (no device, unsupported format). The file stays loaded,
    // so its duration still shows.
    StartSink();
    Timer1Timer();
    Timer1_->start();
    return true;
}

void TAudioPlay_Form::StartSink() {
    if (!source_) return;
    if (device_.isNull()) {
        SetStatus(QStringLiteral("没有可用的音频输出设备，无法播放"));
        return;
    }
    QAudioFormat format;
    format.setSampleRate(source_->SampleRate());
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device_.isFormatSupported(format)) {
        SetStatus(QStringLiteral("音频输出设备不支持该语音格式，无法播放"));
        return;
    }
    // After the file has played to its end, rewinds, so pressing play starts again from the
    // beginning.
    if (source_->SamplesServed() >= source_->SampleCount()) source_->SeekSample(0);
    sink_ = std::make_unique<QAudioSink>(device_, format);
    // Recorded before start: PositionSamples adds the sink's processed time to this sample.
    startSample_ = source_->SamplesServed();
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        // The whole file was handed out and played: stop at its end.
        if (state == QAudio::IdleState && source_ && source_->atEnd()) sink_->stop();
    });
    sink_->start(source_.get());
    // On a start error the sink is dropped but the source stays loaded. A later TogglePause then
    // tries StartSink again.
    if (sink_->error() != QAudio::NoError) {
        sink_.reset();
        SetStatus(QStringLiteral("音频输出设备无法打开，无法播放"));
    }
}

void TAudioPlay_Form::Stop() {
    // Stops the output before the source is rewound, so the sink does not read from a moving
    // position.
    if (sink_) sink_->stop();
    sink_.reset();
    if (source_) source_->SeekSample(0);
    startSample_ = 0;
    Timer1Timer();
}

void TAudioPlay_Form::TogglePause() {
    if (!source_) return;
    // Cases: no sink starts one; Active or Idle suspends; Suspended resumes; any other state
    // (Stopped, for example after the end) gets a new sink.
    if (!sink_) {
        StartSink();
    } else if (sink_->state() == QAudio::ActiveState || sink_->state() == QAudio::IdleState) {
        sink_->suspend();
    } else if (sink_->state() == QAudio::SuspendedState) {
        sink_->resume();
    } else {
        sink_.reset();
        StartSink();
    }
    Timer1Timer();
}

void TAudioPlay_Form::SeekSample(qint64 sample) {
    if (!source_) return;
    // The sink is recreated rather than kept, so processedUSecs counts again from zero at the new
    // startSample_.
    const bool wasPlaying = IsPlaying();
    if (sink_) sink_->stop();
    sink_.reset();
    source_->SeekSample(sample);
    startSample_ = source_->SamplesServed();
    if (wasPlaying) StartSink();
    Timer1Timer();
}

void TAudioPlay_Form::OnSliderMoved(int value) {
    // Slider seconds become samples: value 3 at 8000 a second seeks to sample 24000.
    if (source_) SeekSample(qint64(value) * source_->SampleRate());
}

void TAudioPlay_Form::Unload() {
    if (sink_) sink_->stop();
    sink_.reset();
    source_.reset();
    startSample_ = 0;
    // An empty range also parks the slider at 0.
    positionSlider_->setRange(0, 0);
}

bool TAudioPlay_Form::IsPlaying() const {
    // Idle counts as playing: the sink is running but waiting for data.
    return sink_ && (sink_->state() == QAudio::ActiveState || sink_->state() == QAudio::IdleState);
}

qint64 TAudioPlay_Form::PositionSamples() const {
    if (!source_) return 0;
    if (!sink_) return source_->SamplesServed();
    // What the output has played since it started, never ahead of what it was given.
    const qint64 played = startSample_ + sink_->processedUSecs() * source_->SampleRate() / 1000000;
    return std::min(played, source_->SamplesServed());
}

QString TAudioPlay_Form::PositionText() const {
    return source_ ? PlayTimeText(PositionSamples(), source_->SampleRate()) : QString();
}

QString TAudioPlay_Form::DurationText() const {
    return source_ ? PlayTimeText(source_->SampleCount(), source_->SampleRate()) : QString();
}

QString TAudioPlay_Form::StatusText() const { return status_->text(); }

void TAudioPlay_Form::SetStatus(const QString& text) { status_->setText(text); }

void TAudioPlay_Form::Timer1Timer() {
    StaticText_StartTime_->setText(PositionText());
    StaticText_TimeLong_->setText(QStringLiteral("通话时长:") + DurationText() + QLatin1Char(' '));
    // While the operator drags the slider, the timer leaves it alone so as not to pull it back.
    if (source_ && !positionSlider_->isSliderDown()) {
        positionSlider_->setValue(static_cast<int>(PositionSamples() / source_->SampleRate()));
    }
}

void TAudioPlay_Form::closeEvent(QCloseEvent* event) {
    // Stop, then Unload, then the timer stops; the final refresh blanks the position and duration
    // texts.
    Stop();
    Unload();
    Timer1_->stop();
    Timer1Timer();
    event->accept();  // hides; the window is reused by the next playback
}

}  // namespace records
