#pragma once

class QPainter;

// The look shared by pop-up menus and combo-box lists: a white card inset by
// 4 px with radius 4, and four rings of shadow (alpha 6, 12, 18, 25) starting
// 4 px below the top edge, so the shadow shows at the sides and the bottom.
void paintPopupShadowCard(QPainter &painter, int width, int height);
