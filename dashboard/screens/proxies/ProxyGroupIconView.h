#pragma once
// A proxy group's icon from the address its profile names, through the image loader: nothing is
// asked until the address has stayed for 150 ms (cards only scrolled past ask nothing), and an
// answer for an address that has since changed is dropped. Clear until the image is there.

#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace tarnwick::dashboard::proxies {

class ProxyGroupIconView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSettleDelay{150};

    ProxyGroupIconView(ImageLoader& loader, async::Clock& clock, int size, QWidget* parent = nullptr);

    // Starts over for a new address (an empty one shows nothing and asks nothing); the image of
    // the old address stays until the new one is there.
    void setIconURL(const std::optional<QString>& url);
    const std::optional<QString>& iconURL() const { return url_; }
    const std::optional<QImage>& loadedImage() const { return image_; }

    QSize sizeHint() const override { return {size_, size_}; }

Q_SIGNALS:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> load(QPointer<ProxyGroupIconView> self, quint64 generation, QString url);

    ImageLoader& loader_;
    async::Clock& clock_;
    int size_;
    std::optional<QString> url_;
    std::optional<QImage> image_;
    quint64 generation_ = 0;
};

} // namespace tarnwick::dashboard::proxies
