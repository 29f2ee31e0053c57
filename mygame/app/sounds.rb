# The game's sound, synthesised into sample arrays: short effects made at
# start, and a music loop made a sixth of a second of sound per frame (about
# 15 ms of work) so the title screen never stalls for it. The arrays live here, not in args.state, which stays
# small enough to print and export.
module Sounds
  RATE = 22_050
  BEAT = 0.5                       # seconds, 120 beats a minute
  BARS = [                         # [bass note, arpeggio notes], four beats each
    [45, [69, 72, 76, 81]],
    [41, [65, 69, 72, 77]],
    [48, [67, 72, 76, 79]],
    [43, [67, 71, 74, 79]]
  ]
  MUSIC_SECONDS = BARS.length * 4 * BEAT
  TWO_PI = Math::PI * 2

  def self.effects
    @effects ||= {
      pickup: tone(0.16) { |t, f| Math.sin(TWO_PI * (880 + 1800 * t) * t) * (1 - f) * 0.5 },
      start: arpeggio([60, 64, 67, 72], 0.07),
      pause: tone(0.07) { |t, f| square(660 * t) * (1 - f) * 0.25 },
      crash: crash_sound
    }
  end

  # Builds the effects at once and the music a piece at a time; starts the
  # music when it is whole.
  def self.build_step args
    effects
    @music ||= []
    total = (MUSIC_SECONDS * RATE).to_i
    if @music.length < total
      append_music [@music.length + RATE / 6, total].min
      return unless @music.length == total
    end
    paused = args.state.scene == :play && args.state.paused
    if args.audio[:music]
      args.audio[:music][:paused] = paused
    else
      args.audio[:music] = { input: [1, RATE, @music], looping: true, gain: 0.45, paused: paused }
    end
  end

  def self.play args, name
    samples = effects[name]
    return unless samples
    @played = (@played || 0) + 1
    args.audio["sfx_#{@played % 16}".to_sym] = { input: [1, RATE, samples], gain: 0.8 }
  end

  # seconds of sound from a block given the time and the fraction done.
  def self.tone seconds
    count = (seconds * RATE).to_i
    count.times.map { |i| yield(i / RATE.to_f, i / count.to_f).to_f }
  end

  def self.square phase
    (phase % 1.0) < 0.5 ? 1.0 : -1.0
  end

  def self.triangle phase
    4.0 * ((phase % 1.0) - 0.5).abs - 1.0
  end

  def self.frequency note
    440.0 * 2**((note - 69) / 12.0)
  end

  def self.arpeggio notes, step
    notes.flat_map do |note|
      f = frequency note
      tone(step) { |t, done| (square(f * t) * 0.15 + Math.sin(TWO_PI * f * t) * 0.3) * (1 - done * 0.7) }
    end
  end

  def self.crash_sound
    noise = 12_345
    level = 0.0
    tone(0.5) do |t, done|
      noise = (noise * 1_103_515_245 + 12_345) % 2_147_483_648
      # A falling thump under filtered noise.
      level = level * 0.85 + ((noise >> 8) % 2001 / 1000.0 - 1.0) * 0.15
      (level * 1.6 + Math.sin(TWO_PI * (120 - 80 * done) * t) * 0.5) * (1 - done)**2
    end
  end

  def self.append_music upto
    beat_samples = (BEAT * RATE).to_i
    sixteenth = beat_samples / 4
    i = @music.length
    while i < upto
      beat = i / beat_samples
      bass_note, chord = BARS[(beat / 4) % BARS.length]
      in_beat = (i % beat_samples) / RATE.to_f
      t = i / RATE.to_f
      # Bass: a triangle wave on every half beat, fading.
      half = (i % (beat_samples / 2)) / RATE.to_f
      bass = triangle(frequency(bass_note) * t) * Math.exp(-half * 5) * 0.35
      # Arpeggio: a chord tone every sixteenth, up and down.
      step = i / sixteenth
      note = chord[[0, 1, 2, 3, 2, 1, 0, 1][step % 8]] + 12 * ((step / 32) % 2) - 12
      local = (i % sixteenth) / RATE.to_f
      arp = Math.sin(TWO_PI * frequency(note) * local) * Math.exp(-local * 18) * 0.22
      # A soft tick on the off-beats.
      tick = in_beat > 0.25 && in_beat < 0.27 ? ((i * 7919) % 97 / 48.5 - 1.0) * 0.05 : 0.0
      @music << (bass + arp + tick)
      i += 1
    end
  end
end
