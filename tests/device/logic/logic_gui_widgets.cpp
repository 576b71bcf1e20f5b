// The widget base's alignment bits on the device, and its enumeration bounds.
#include <gui_widgets/widget.h>

#include "logic_test.h"

LOGIC_CASE(GuiWidgets, AlignToBitmask) {
    const uint8_t expected[AlignMax] = {
        AlignBitmaskLeft | AlignBitmaskTop,        AlignBitmaskLeft | AlignBitmaskTop,
        AlignBitmaskHorCenter | AlignBitmaskTop,   AlignBitmaskRight | AlignBitmaskTop,
        AlignBitmaskLeft | AlignBitmaskBottom,     AlignBitmaskHorCenter | AlignBitmaskBottom,
        AlignBitmaskRight | AlignBitmaskBottom,    AlignBitmaskLeft | AlignBitmaskVerCenter,
        AlignBitmaskRight | AlignBitmaskVerCenter, AlignBitmaskHorCenter | AlignBitmaskVerCenter,
    };
    for (uint8_t align = 0; align < AlignMax; align++) {
        LOGIC_EXPECT_EQ(widget_align_to_bitmask(static_cast<Align>(align)), expected[align]);
    }
    LOGIC_EXPECT_CRASH(widget_align_to_bitmask(AlignMax));
    LOGIC_EXPECT_CRASH(widget_set_align(nullptr, AlignCenter));
}
