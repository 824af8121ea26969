#pragma once
// Symbols on the window's buttons and labels. Each control also carries the symbol's name and
// colour as the properties "symbol" and "symbolColor", so what it shows can be checked.

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QLabel;

namespace tarnwick::dashboard {

// The secondary text colour and the accent colour of the application palette.
QColor secondaryColor();
QColor accentColor();

QIcon windowSymbolIcon(const QString& symbol, const QColor& color, int points = 16);
void setButtonSymbol(QAbstractButton& button, const QString& symbol, const QColor& color, int points = 16);
void setLabelSymbol(QLabel& label, const QString& symbol, const QColor& color, int points);

} // namespace tarnwick::dashboard
