# Frame counters and the redirection of printed text into the engine log.
# The engine's namespace: everything the runtime library defines lives under VEX.
module VEX
end

module Kernel
  # Both counters read -1 until the runtime has simulated a frame of a ready game.
  def self.tick_count
    @tick_count ||= -1
  end

  def self.tick_count= value
    @tick_count = value
  end

  def self.global_tick_count
    @global_tick_count ||= -1
  end

  def self.global_tick_count= value
    @global_tick_count = value
  end

  # Kept once: a reload of this file must not alias the redirection itself.
  alias original_puts puts unless method_defined? :original_puts

  # Printed text goes into the engine log (and from there to the console), once
  # a runtime exists to send it.
  def puts *args
    return original_puts(*args) unless $vex
    VEX::Log.kernel_puts args
    nil
  end

  def puts6 *args
    puts(*args) if Kernel.tick_count % 6 == 0
  end

  def puts60 *args
    puts(*args) if Kernel.tick_count % 60 == 0
  end

  def puts600 *args
    puts(*args) if Kernel.tick_count % 600 == 0
  end

  # Game files are loaded by the hot-reload machinery, so that a required file
  # is watched like the main file.
  def require file
    raise "* ERROR: ~require~ is only available once the runtime exists.\n" unless $vex
    $vex.require file
  end
end
