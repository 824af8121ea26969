/*
 * Shows an image from an address in a fixed square, scaled to fit. Each accepted address raises
 * generation_, and the load coroutine carries the value it was started with. After both of its
 * waits it compares the two and gives up if they differ, so only the latest address can store an
 * image.
 */
#include "dashboard/screens/proxies/ProxyGroupIconView.h"

#include <QPainter>
#include <QPointer>

namespace tarnwick::dashboard::proxies {

ProxyGroupIconView::ProxyGroupIconView(ImageLoader& loader, async::Clock& clock, int size, QWidget* parent)
    : QWidget(parent)
    , loader_(loader)
    , clock_(clock)
    , size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ProxyGroupIconView::setIconURL(const std::optional<QString>& url) {
    // generation_ is still 0 before the first call, so a first nullopt, equal to the initial url_,
    // goes through and emits imageChanged.
    if (url == url_ && generation_ > 0)
        return;
    url_ = url;
    ++generation_;
    if (!url || url->isEmpty()) {
        image_.reset();
        update();
        Q_EMIT imageChanged();
        return;
    }
    load(QPointer<ProxyGroupIconView>(this), generation_, *url);
}

QCoro::Task<void> ProxyGroupIconView::load(QPointer<ProxyGroupIconView> self, quint64 generation,
                                           QString url) {
    auto waiting = self->clock_.sleepFor(kSettleDelay);
    co_await std::move(waiting);
    if (!self || self->generation_ != generation)
        co_return;
    auto loading = self->loader_.loadImage(url);
    std::optional<QImage> image = co_await std::move(loading);
    // A late answer for an address that has changed since must not replace the newer image.
    if (!self || self->generation_ != generation)
        co_return;
    self->image_ = std::move(image);
    self->update();
    Q_EMIT self->imageChanged();
}

void ProxyGroupIconView::paintEvent(QPaintEvent*) {
    if (!image_ || image_->isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 64 by 32 image in a 28-point view scales to 28 by 14 and starts at y = (28 - 14) / 2 = 7.
    const QSizeF fitted = QSizeF(image_->size()).scaled(QSizeF(size_, size_), Qt::KeepAspectRatio);
    const QRectF target((size_ - fitted.width()) / 2, (size_ - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter.drawImage(target, *image_);
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxyGroupIconView.cpp"
