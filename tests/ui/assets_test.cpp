// The icon and the Runic font travel inside the program as Qt resources.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QRawFont>

namespace {

TEST(Assets, TheIconHoldsEverySizeFrom16To256) {
    QIcon icon(":/brm/assets/icon.ico");
    ASSERT_FALSE(icon.isNull());
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        EXPECT_EQ(image.size(), QSize(side, side)) << side;
        // The accent rune sits in the middle: a pixel there is orange, not the dark square.
        const QColor centre = image.pixelColor(side * 38 / 100, side / 2);
        EXPECT_GT(centre.red(), 200) << side;
        EXPECT_LT(centre.blue(), 100) << side;
    }
}

TEST(Assets, TheFontDrawsTheMonogramRunes) {
    const int id =
        QFontDatabase::addApplicationFont(":/brm/assets/fonts/NotoSansRunic-Regular.ttf");
    ASSERT_GE(id, 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    ASSERT_FALSE(families.isEmpty());
    QRawFont raw(QStringLiteral(":/brm/assets/fonts/NotoSansRunic-Regular.ttf"), 16);
    ASSERT_TRUE(raw.isValid());
    for (char32_t rune : {U'ᛒ', U'ᚱ', U'ᛗ'})
        EXPECT_TRUE(raw.supportsCharacter(rune)) << families.first().toStdString();
    QFontDatabase::removeApplicationFont(id);
}

}  // namespace
