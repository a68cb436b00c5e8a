#pragma once

#include <QList>
#include <QRectF>

class QPainter;

/// The record's grooves: thin concentric rings around the centre of a box, alternately a little
/// lighter and darker than the face.
class VinylGroovePainter {
public:
    static void paint(QPainter& painter, const QRectF& box);
    /// The ring radii for a box whose shorter side is 2 × `halfSide`, innermost first.
    static QList<double> radii(double halfSide);
};
