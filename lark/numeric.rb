# Numbers as durations and frame stamps: 2.seconds is 120 frames, and a frame
# stamp knows how long ago it was.
class Numeric
  def seconds
    self * 60
  end

  def half
    self / 2.0
  end

  def third
    self / 3.0
  end

  def quarter
    self / 4.0
  end

  def elapsed_time now = Kernel.tick_count
    now - self
  end

  def elapsed_time_percent duration
    elapsed_time.percentage_of duration
  end

  def elapsed? offset = 0, now = Kernel.tick_count
    self + offset < now
  end

  def percentage_of n
    (to_f / n).clamp(0.0, 1.0)
  end

  def ease duration, *definitions
    VEX::Easing.ease self, Kernel.tick_count, duration, *definitions
  end

  def global_ease duration, *definitions
    VEX::Easing.ease self, Kernel.global_tick_count, duration, *definitions
  end

  def cap_min_max min, max
    return min if self < min
    return max if self > max
    self
  end

  def cap max
    self > max ? max : self
  end

  def to_byte
    cap_min_max(0, 255).to_i
  end

  def mid? l, r
    (self >= l && self <= r) || (self >= r && self <= l)
  end

  def shift_right i
    self + i
  end

  def shift_left i
    self - i
  end

  def shift_up i
    self + i
  end

  def shift_down i
    self - i
  end

  # Distances from the screen's edges, in the grid's coordinates.
  def from_left
    $args ? $args.grid.left + self : self
  end

  def from_right
    $args ? $args.grid.right - self : 1280 - self
  end

  def from_top
    $args ? $args.grid.top - self : 720 - self
  end

  def from_bottom
    $args ? $args.grid.bottom + self : self
  end
end
