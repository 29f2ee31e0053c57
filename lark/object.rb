# Conveniences every object has: the logging forms games call from anywhere,
# and the attribute macros.
class Object
  def log *args
    VEX::Log.puts(*args)
  end

  def log_print *args
    VEX::Log.print(*args)
  end

  def log_important *args
    VEX::Log.puts_important(*args)
  end

  def log_info *args
    VEX::Log.puts_info(*args)
  end

  def log_error *args
    VEX::Log.puts_error(*args)
  end

  def log_once *ids, message
    VEX::Log.puts_once(*ids, message)
  end

  def log_once_info *ids, message
    VEX::Log.puts_once_info(*ids, message)
  end

  def log_spam str, subsystem = nil
    $vex.__log__ subsystem, 0, str if $vex
  end

  def log_debug str, subsystem = nil
    $vex.__log__ subsystem, 1, str if $vex
  end

  def log_warn str, subsystem = nil
    $vex.__log__ subsystem, 3, str if $vex
  end

  def log_unfiltered str, subsystem = nil
    $vex.__log__ subsystem, 2147483646, str if $vex
  end

  def log_with_color code, *args
    log_print code
    log(*args)
  ensure
    log_reset_color
  end

  def log_reset_color
    log_print XTERM_COLOR[:reset]
  end

  [:black, :red, :green, :yellow, :blue, :magenta, :cyan, :white].each do |color|
    define_method("log_#{color}") { |*args| log_with_color XTERM_COLOR[color], *args }
    bright = "bright_#{color}".to_sym
    define_method("log_#{bright}") { |*args| log_with_color XTERM_COLOR[bright], *args }
  end

  # Instance forms of the attribute macros: they equip the object's class.
  def attr_sprite
    self.class.include AttrSprite unless self.class.include? AttrSprite
  end

  def attr_rect
    self.class.include AttrRect unless self.class.include? AttrRect
  end

  def attr_label
    self.class.include AttrLabel unless self.class.include? AttrLabel
  end

  def attr_line
    self.class.include AttrLine unless self.class.include? AttrLine
  end

  def attr_vex
    self.class.include AttrVEX unless self.class.include? AttrVEX
  end

  def vex_args
    raise "* ERROR: vex_args has been deprecated for the better named class macro: attr_vex.\n** BACKTRACE:\n#{caller.join("\n")}"
  end
end

class Module
  def attr_sprite
    include AttrSprite
  end

  def attr_rect
    include AttrRect
  end

  def attr_label
    include AttrLabel
  end

  def attr_line
    include AttrLine
  end

  def attr_vex
    include AttrVEX
  end
end
