// The coordinate grid (its origin modes and what the renderer is told) and
// the layout grid of rows and columns, landscape and portrait.
#include <functional>
#include <sstream>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// GridLayout fixture: each test boots the runtime itself, and eval() and set_grids() adapt the
// harness's ruby() and last_scene() for table checks and for reading what the renderer was sent.
class GridLayout : public RuntimeHarness {
protected:
    // Wraps ruby() as a std::function so expect_rows can run each row's Ruby expression against
    // this fixture; the lambda captures this, so it must not outlive the test.
    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }

    // The set_grid commands of the last scene, one per line.
    std::string set_grids() {
        std::string out;
        std::istringstream in(last_scene());
        std::string line;
        while (std::getline(in, line)) {
            // The substring starts at the match, so any prefix before the command on that line is
            // dropped; each kept command gets its own newline, so an expected value of "" means
            // the scene sent no set_grid at all.
            const size_t at = line.find("set_grid ");
            if (at != std::string::npos) out += line.substr(at) + "\n";
        }
        return out;
    }
};

// Each row runs Ruby inside one tick and compares the exact set_grid text of that frame:
// origin_center! twice in one tick sends one command, the same mode on the next frame sends none,
// and $vex.reset inside a centred tick sends the centre command and then the bottom-left one.
TEST_F(GridLayout, GridTellsTheRendererOfEachChangeOfOriginOnce) {
    boot();
    // The grid starts in no mode, so building it always reaches the renderer.
    EXPECT_EQ(set_grids(), "set_grid origin_x=0 origin_y=720 y_direction=-1\n");
    start_game();
    const struct {
        const char *in_tick;
        const char *commands;
    } frames_[] = {
        {"args.grid.origin_center!; args.grid.origin_center!", "set_grid origin_x=640 origin_y=360 y_direction=-1\n"},
        {"args.grid.origin_center!", ""},
        {"args.grid.origin_bottom_left!", "set_grid origin_x=0 origin_y=720 y_direction=-1\n"},
        {"args.grid.origin_center!; $vex.reset", "set_grid origin_x=640 origin_y=360 y_direction=-1\n"
                                                 "set_grid origin_x=0 origin_y=720 y_direction=-1\n"},
    };
    for (const auto &f : frames_) {
        // The lambda sets $on_tick to nil after its first call, so each row's code runs in exactly
        // one tick, and frames(1) renders that tick before set_grids reads the scene.
        ruby(std::string("$on_tick = lambda { |args| ") + f.in_tick + "; $on_tick = nil }");
        frames(1);
        // Streaming the row's Ruby into the failure message tells which frame of the table went
        // wrong.
        EXPECT_EQ(set_grids(), f.commands) << f.in_tick;
    }
}

TEST_F(GridLayout, GridModesPlaceTheOriginAndTransformBothWays) {
    boot();
    // Rows run in order against the same $args.grid, so the origin_center! of the fourth row still
    // holds for the fifth and sixth rows, and the last row puts it back. On bottom_left the y axis
    // is flipped about 720: transform_y(10) is 720 - 10 = 710 and untransform_y(710) is 10; in
    // centre mode transform_x(0) is 640.
    expect_rows(eval(), {
        {"g = $args.grid; [g.name, g.origin_x, g.origin_y, g.left, g.right, g.top, g.bottom, g.center_x, g.center_y]",
         "[:bottom_left, 0.0, 720.0, 0.0, 1280.0, 720.0, 0.0, 640.0, 360.0]"},
        {"g = $args.grid; [g.rect, g.rect.primitive?, g.center, g.bottom_right, g.w, g.h, g.w_half, g.h_half, g.x, g.y]",
         "[[0.0, 0.0, 1280, 720], true, [640.0, 360.0], [1280.0, 0.0], 1280, 720, 640, 360, 0, 0]"},
        {"g = $args.grid; [g.transform_x(10), g.untransform_x(10), g.transform_y(10), g.untransform_y(710)]",
         "[10.0, 10.0, 710.0, 10.0]"},
        {"g = $args.grid; g.origin_center!; [g.name, g.left, g.right, g.top, g.bottom, g.center_x, g.center_y, g.rect]",
         "[:center, -640.0, 640.0, 360.0, -360.0, 0.0, 0.0, [-640.0, -360.0, 1280, 720]]"},
        {"g = $args.grid; [g.transform_x(0), g.transform_y(0), g.untransform_x(640), g.untransform_y(360)]",
         "[640.0, 360.0, 0.0, 0.0]"},
        {"g = $args.grid; [g.native_scale, g.native_width, g.window_height, g.allscreen_width]", "[1.0, 1280, 720, 1280]"},
        {"$args.grid.origin_bottom_left!; $args.grid.name", ":bottom_left"},
    });
}

TEST_F(GridLayout, LayoutCellsInLandscape) {
    boot();
    // $l holds the runtime's own layout object, so every row shares it; the debug_primitives rows
    // rely on that to see the cached Array and its reset.
    ruby("$l = $args.layout");
    // Cells are 48 wide with 4-pixel gutters, so columns are 52 apart from the 20-pixel outer
    // gutter: col 23 gives x = 20 + 23 * 52 = 1216. Rows step down by 52 from y 617, so row 11 is
    // 617 - 11 * 52 = 45. A span of w: 3 is 3 * 48 + 2 * 4 = 152.
    expect_rows(eval(), {
        {"$l.rect(row: 0, col: 0)", "{:x=>20, :y=>617, :w=>48, :h=>48, :center_x=>44, :center_y=>641, "
                                    ":center=>{:x=>44, :y=>641}}"},
        {"$l.rect(row: 0, col: 0, w: 2)[:w]", "100"},
        {"$l.rect(row: 11, col: 23).values_at(:x, :y)", "[1216, 45]"},
        {"$l.rect(row: 1, col: 2, w: 3, h: 2).values_at(:x, :y, :w, :h, :center_x, :center_y)",
         "[124, 513, 152, 100, 200, 563]"},
        {"[$l.rect(row_from_bottom: 0) == $l.rect(row: 11), $l.rect(col_from_right: 0) == $l.rect(col: 23)]",
         "[true, true]"},
        {"[$l.row_from_bottom(0) == $l.row(11), $l.col_from_right(0) == $l.col(23), $l.row(0), $l.col(1)]",
         "[true, true, 669, 72]"},
        {"$l.rect(row: 0, col: 0, include_row_gutter: true, include_col_gutter: true).values_at(:x, :y, :w, :h)",
         "[16, 613, 56, 56]"},
        {"[$l.rect(w: 5, max_width: 2)[:w], $l.rect(h: 5, max_height: 1)[:h]]", "[100, 48]"},
        {"$l.rect(dx: 3, dy: -2).values_at(:x, :y)", "[23, 615]"},
        {"[$l.rect(merge: { r: 1 })[:r], $l.rect({ row: 1 }, { col: 2 }).values_at(:x, :y)]", "[1, [124, 565]]"},
        {"[$l.rect(w: -1)[:w], $l.rect(col: 0.5)[:x]]", "[0, 46.0]"},
        {"[$l.w(2), $l.h(3), $l.w, $l.h]", "[100, 152, 1280, 720]"},
        {"$l.control_rect", "{:x=>20, :y=>52, :w=>1240, :h=>616}"},
        {"[$l.logical_rect, $l.safe_rect == $l.logical_rect]", "[{:x=>0, :y=>0, :w=>1280, :h=>720}, true]"},
        {"[$l.row_count, $l.col_count, $l.row_max_index, $l.col_max_index, $l.cell_width, $l.cell_height, "
         "$l.gutter_width, $l.gutter_height, $l.outer_gutter]",
         "[12, 24, 11, 23, 48, 48, 4, 4, 20]"},
        // point changes the caller's Hash and moves by its anchors.
        {"o = { row: 1, col: 1, col_anchor: 0.5, row_anchor: 0.5, w: 3 }; r = $l.point(o); [r[:x], r[:y], o[:w], o[:h]]",
         "[96.0, 589.0, 1, 1]"},
        {"$l.rect_center({ w: 10, h: 4 }, { x: 100, y: 50, w: 20, h: 8 })", "{:x=>105.0, :y=>52.0, :w=>10, :h=>4}"},
        {"$l.rect_group(row: 0, col: 0, dcol: 2, w: 2, h: 1, group: [{ text: 'a', alignment_enum: 1 }, "
         "{ path: 'b', layout: { dy: 5 } }, { text: 'c', alignment_enum: 2 }]).map { |r| [r[:x], r[:y], r[:w]] }",
         "[[70, 617, 100], [124, 622, 100], [328, 617, 100]]"},
        {"$l.rect_group(col_offset: { count: 4, w: 2 }, w: 2, dcol: 2, group: [{}, {}]).map { |r| r[:x] }",
         "[436.0, 540.0]"},
        {"[$l.font_size_cell.round(3), $l.font_size_lg.round(3), $l.font_size == $l.font_size_med, "
         "$l.font_size_xs.round(3), $l.font_px_to_pt(30), $l.font_pt_to_px(3).round(3), "
         "$l.font_relative_size_enum(0) == $l.font_relative_size_enum(1), $l.font_relative_size_enum(2).round(3)]",
         "[36.0, 28.8, true, 18.0, 22, 4.0, true, 2.291]"},
        {"d = $l.debug_primitives(r: 1); [d.length, d[0][:primitive_marker], d[0][:r], d[1][:text], d[1][:x], "
         "d.equal?($l.debug_primitives)]",
         "[576, :border, 1, \"0,0\", 44, true]"},
        {"d = $l.debug_primitives; $l.reset; d.equal?($l.debug_primitives)", "false"},
        {"[$l.serialize, $l.to_s == $l.serialize.to_s]",
         "[{:w=>1280, :h=>720, :ratio_w=>16, :ratio_h=>9, :orientation=>:landscape, :gutter_left=>20, "
         ":gutter_right=>20, :gutter_top=>52, :gutter_bottom=>52, :cell_size=>48, :gutter=>4}, true]"},
    });
}

TEST_F(GridLayout, LayoutCellsInPortrait) {
    boot();
    // A separate Layout, so $args.layout stays landscape for other tests; here the outer gutters
    // swap, 52 at the sides and 20 at the top and bottom.
    ruby("$p = VEX::Layout.new(720, 1280, 9, 16, :portrait)");
    // Column 11 is at x = 52 + 11 * 52 = 624, and row 23 is at y = 1209 - 23 * 52 = 13.
    expect_rows(eval(), {
        {"$p.rect(row: 0, col: 0).values_at(:x, :y, :w, :h)", "[52, 1209, 48, 48]"},
        {"$p.rect(row: 23, col: 11).values_at(:x, :y)", "[624, 13]"},
        {"[$p.row_count, $p.col_count, $p.gutter_left, $p.gutter_top, $p.outer_gutter]", "[24, 12, 52, 20, 52]"},
        {"$p.control_rect", "{:x=>52, :y=>20, :w=>616, :h=>1240}"},
    });
}

TEST_F(GridLayout, NumbersConvertToLayoutCoordinates) {
    boot();
    // The Integer helpers match the layout's rect values: 3.to_layout_row is 617 - 3 * 52 = 513
    // and 2.to_layout_col is 20 + 2 * 52 = 124. The last row clears $layout and restores it inside
    // the same expression, so the rows after it still use the runtime's layout.
    expect_rows(eval(), {
        {"[3.to_layout_row, 2.to_layout_col, 2.to_layout_w, 3.to_layout_h]", "[513, 124, 100, 152]"},
        {"[1.to_layout_row(col: 2, h: 1), 1.to_layout_col(w: 2)]", "[565, 72]"},
        {"[0.to_layout_row_from_bottom == 11.to_layout_row, 0.to_layout_col_from_right == 23.to_layout_col]",
         "[true, true]"},
        // Before a runtime exists the fixed landscape canvas is used.
        {"saved = $layout; $layout = nil; r = [0.to_layout_col, 2.to_layout_w]; $layout = saved; r", "[20, 100]"},
    });
}

}  // namespace
}  // namespace mlk_test
