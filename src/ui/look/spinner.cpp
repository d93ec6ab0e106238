/*
 * Places eight dots on a circle from the clock value alone, so no state is kept between frames;
 * loading_spinner reserves the room, paints and asks for another frame.
 */
#include "ui/look/spinner.h"

#include <cmath>

#include "ui/look/theme.h"

namespace ezu {

void loading_spinner(ui::Ui& ui, float opacity) {
    ui.add_space(24);
    // Room only: the spinner reacts to nothing.
    ui::Rect rect = ui.allocate_space({ui.available_width(), 30});
    paint_spinner_dots(ui.painter(), rect.center(), colors::accent.times(opacity), ui.time());
    ui.request_repaint();
}

void paint_spinner_dots(const ui::Painter& painter, ImVec2 center, ui::Color32 color,
                        double time_s) {
    const double phi = 4.5 * time_s;
    for (int k = 0; k < 8; ++k) {
        // Neighbours stand 45 degrees apart, and since y grows downward a rising angle turns
        // clockwise.
        double angle = phi + k * (3.14159265358979 / 4);
        ImVec2 at{center.x + float(9 * std::cos(angle)), center.y + float(9 * std::sin(angle))};
        // The last dot, k = 7, gets 40 + 175 = 215, so the sum fits a byte.
        painter.circle_filled(at, 1.8f, color.with_alpha_byte(uint8_t(40 + 25 * k)));
    }
}

} // namespace ezu
