#pragma once

#include <QGraphicsEffect>

// Clips the widget it is set on to a rounded rectangle.
class MyGraphicsRadiusEffect : public QGraphicsEffect
{
public:
    explicit MyGraphicsRadiusEffect(QObject *parent = nullptr);
    ~MyGraphicsRadiusEffect() override;

    int radius() const { return m_radius; }
    void setRadius(int radius);

protected:
    void draw(QPainter *painter) override;

private:
    int m_radius = 6;
};
