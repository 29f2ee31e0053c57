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

  def new?
    elapsed_time == 0
  end

  # The frame of an animation of count frames shown hold_for ticks each,
  # counted from self; nil before it starts and, unless it repeats, after it
  # ends. The arguments come positionally or as count:, hold_for:, repeat:,
  # tick_count_override:.
  def frame_index count = nil, hold_for = nil, repeat = nil, now = nil, **options
    options = count if count.is_a? Hash
    unless options.empty?
      count = options[:count]
      hold_for = options[:hold_for]
      repeat = options[:repeat]
      now = options[:tick_count_override]
    end
    begin
      now ||= Kernel.tick_count
      return nil if now < self
      return nil if !repeat && self + count * hold_for <= now
      ((now - self) / hold_for).floor % count
    rescue Exception => e
      arguments = options.empty? ? [count, hold_for, repeat, now] : options
      raise "* ERROR:\n#{arguments}\n#{e}\n"
    end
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

  def ease_extended tick_count_override, duration, default_before, default_after, *definitions
    VEX::Easing.ease_extended self, tick_count_override, self + duration, default_before, default_after, *definitions
  end

  def ease_spline duration, spline
    VEX::Easing.ease_spline self, Kernel.tick_count, duration, spline
  end

  def global_ease_spline duration, spline
    VEX::Easing.ease_spline self, Kernel.global_tick_count, duration, spline
  end

  def ease_spline_extended now, duration, spline
    VEX::Easing.ease_spline_extended self, now, self + duration, spline
  end

  def cap_min_max min, max
    return min if self < min
    return max if self > max
    self
  end

  def cap max
    self > max ? max : self
  end

  # A nil bound is no bound; a Range gives both bounds.
  def clamp min, max = nil
    min, max = min.first, min.last if min.is_a? Range
    return min if !min.nil? && self < min
    return max if !max.nil? && self > max
    self
  end

  def self.clamp n, min, max
    n.clamp min, max
  end

  # Wrapped into min..max, both ends included.
  def clamp_wrap min, max
    min, max = max, min if min > max
    min + (self - min) % (max - min + 1)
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

  def self.from_left n
    n.from_left
  end

  def self.from_right n
    n.from_right
  end

  def self.from_top n
    n.from_top
  end

  def self.from_bottom n
    n.from_bottom
  end

  def to_layout_row opts = {}
    __layout__.rect(row: self, col: opts[:col] || 0, w: opts[:w] || 0, h: opts[:h] || 0)[:y]
  end

  def to_layout_col opts = {}
    __layout__.rect(row: 0, col: self, w: opts[:w] || 0, h: opts[:h] || 0)[:x]
  end

  def to_layout_w
    __layout__.rect(w: self, h: 1)[:w]
  end

  def to_layout_h
    __layout__.rect(w: 1, h: self)[:h]
  end

  def to_layout_row_from_bottom opts = {}
    (__layout__.row_max_index - self).to_layout_row opts
  end

  def to_layout_col_from_right opts = {}
    (__layout__.col_max_index - self).to_layout_col opts
  end

  # Before the runtime exists the placement functions use the fixed canvas.
  def __layout__
    $layout || VEX::Layout.fallback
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
