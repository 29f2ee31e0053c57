# The game's pictures, drawn once at start (and again after a reset): the sky
# is a render target filled with rectangles and glows; the ember glow, the
# ship and the rock are pixel arrays computed pixel by pixel.
module Sprites
  SKY_TOP = [6, 8, 28]
  SKY_BOTTOM = [52, 26, 70]

  def self.build args
    build_ember args
    build_sky args
    build_ship args
    build_rock args
  end

  # A soft round glow, white at the heart and orange at the rim.
  def self.build_ember args
    size = 32
    glow = args.pixel_array(:ember)
    glow.width = size
    glow.height = size
    pixels = []
    half = size / 2.0
    size.times do |y|
      size.times do |x|
        dx = (x + 0.5 - half) / half
        dy = (y + 0.5 - half) / half
        d = Math.sqrt(dx * dx + dy * dy)
        if d >= 1
          pixels << 0
          next
        end
        fall = 1 - d
        alpha = (fall**1.3 * 255).to_i
        r = 255
        g = (150 + 105 * fall).to_i
        b = (40 + 180 * fall * fall).to_i
        pixels << ((alpha << 24) | (b << 16) | (g << 8) | r)
      end
    end
    glow.pixels = pixels
  end

  def self.build_sky args
    sky = args.outputs[:sky]
    sky.w = SCREEN_W
    sky.h = SCREEN_H
    sky.background_color = [0, 0, 0, 255]
    strips = 48
    strip_h = SCREEN_H / strips
    strips.times do |i|
      t = i / (strips - 1).to_f
      r, g, b = 3.times.map { |c| (SKY_BOTTOM[c] + (SKY_TOP[c] - SKY_BOTTOM[c]) * t).to_i }
      sky.solids << { x: 0, y: i * strip_h, w: SCREEN_W, h: strip_h + 1, r: r, g: g, b: b }
    end
    # Faint clouds of light.
    [[260, 420, 520, 120, 60, 160], [900, 250, 640, 70, 120, 170], [640, 600, 400, 160, 90, 110]].each do |x, y, size, r, g, b|
      sky.sprites << { x: x - size / 2, y: y - size / 4, w: size, h: size / 2, path: :ember, r: r, g: g, b: b, a: 40 }
    end
    star_positions(300, 99).each_with_index do |(x, y), i|
      bright = 90 + (i * 37) % 120
      size = i % 7 == 0 ? 2 : 1
      sky.solids << { x: x, y: y, w: size, h: size, r: bright, g: bright, b: bright + 20 }
    end
    # Distant hills along the bottom.
    (SCREEN_W / 8).times do |i|
      x = i * 8
      height = 50 + Math.sin(x / 130.0) * 28 + Math.sin(x / 47.0 + 1) * 12
      sky.solids << { x: x, y: 0, w: 8, h: height.to_i, r: 14, g: 10, b: 28 }
    end
  end

  # The lantern ship, pointing up: triangles filled with four samples a pixel.
  def self.build_ship args
    triangles = [
      [32, 62, 4, 6, 32, 20, 190, 100, 50],     # left wing
      [32, 62, 60, 6, 32, 20, 235, 145, 65],    # right wing
      [32, 62, 23, 16, 41, 16, 255, 205, 120],  # hull
      [32, 44, 27, 28, 37, 28, 80, 200, 255],   # cockpit
      [25, 14, 39, 14, 32, 1, 255, 240, 170]    # flame
    ]
    fill args, :ship, 64 do |x, y|
      found = nil
      triangles.each { |tri| found = tri if inside?(tri, x, y) }
      found && found[6, 3]
    end
  end

  # A lumpy rock with lit and shaded facets and three craters.
  def self.build_rock args
    radii = [29, 26, 30, 24, 28, 31, 25, 27, 30, 23, 28, 26]
    craters = [[22, 38, 6], [40, 24, 5], [38, 42, 3]]
    step = Math::PI * 2 / radii.length
    fill args, :rock, 64 do |x, y|
      dx = x - 32
      dy = y - 32
      angle = Math.atan2(dy, dx) % (Math::PI * 2)
      facet = (angle / step).to_i % radii.length
      along = angle / step - (angle / step).to_i
      edge = radii[facet] + (radii[(facet + 1) % radii.length] - radii[facet]) * along
      next nil if dx * dx + dy * dy > edge * edge
      # Facets facing the upper left catch the light.
      light = (Math.cos((facet + 0.5) * step - Math::PI * 0.75) * 40).to_i
      pit = craters.any? { |cx, cy, r| (x - cx)**2 + (y - cy)**2 < r * r }
      pit ? [70, 62, 82] : [112 + light, 100 + light, 120 + light]
    end
  end

  def self.inside? tri, x, y
    x1, y1, x2, y2, x3, y3 = tri
    d1 = (x - x2) * (y1 - y2) - (x1 - x2) * (y - y2)
    d2 = (x - x3) * (y2 - y3) - (x2 - x3) * (y - y3)
    d3 = (x - x1) * (y3 - y1) - (x3 - x1) * (y - y1)
    !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0))
  end

  # A size-by-size pixel array whose colour at a point (y up) comes from the
  # block (nil for none), averaged over four samples for smooth edges.
  def self.fill args, name, size
    picture = args.pixel_array(name)
    picture.width = size
    picture.height = size
    offsets = [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]
    pixels = []
    (size - 1).downto(0) do |row|
      size.times do |column|
        r = g = b = hits = 0
        offsets.each do |ox, oy|
          color = yield(column + ox, row + oy)
          next unless color
          r += color[0]
          g += color[1]
          b += color[2]
          hits += 1
        end
        if hits == 0
          pixels << 0
        else
          pixels << (((hits * 255 / 4) << 24) | ((b / hits) << 16) | ((g / hits) << 8) | (r / hits))
        end
      end
    end
    picture.pixels = pixels
  end

  # Points spread over the screen, the same ones every run.
  def self.star_positions count, seed = 7
    count.times.map do
      seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648
      x = (seed >> 8) % SCREEN_W
      seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648
      y = 60 + (seed >> 8) % (SCREEN_H - 60)
      [x, y]
    end
  end
end
