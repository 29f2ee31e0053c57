# The best score, kept in two files written in turn. Each holds a sequence
# number and a check value; loading takes the newest file that reads whole. A
# write cut short (power lost, the game killed) spoils at most the file being
# written, and the other still holds the previous best: a player never loses
# a save.
module Save
  HEADER = "ember-drift-save 1"

  # The folder of the two files, under the game's write folder; the game's
  # tests point it elsewhere so they never touch a player's record.
  def self.folder= folder
    @folder = folder
    @newest = nil
  end

  def self.slots
    folder = @folder || "data"
    ["#{folder}/save-a.txt", "#{folder}/save-b.txt"]
  end

  def self.load_high_score
    newest ? newest[:best] : 0
  end

  def self.load_games_played
    newest ? newest[:played] : 0
  end

  def self.store best, played
    current = newest
    sequence = current ? current[:sequence] + 1 : 1
    # Never overwrite the newest good file.
    slot = current && current[:slot] == slots[0] ? slots[1] : slots[0]
    body = "#{sequence} #{best} #{played}"
    $vex.write_file slot, "#{HEADER}\n#{body}\n#{check body}\n"
    @newest = { sequence: sequence, best: best, played: played, slot: slot }
  rescue Exception => e
    # A full disk or a folder that cannot be written costs the record, not the game.
    log_warn "The best score could not be saved: #{e}"
  end

  def self.newest
    return @newest if @newest
    found = slots.map { |slot| read slot }.compact
    @newest = found.max_by { |save| save[:sequence] }
  end

  def self.read slot
    text = $vex.read_file slot
    return nil unless text
    lines = text.split("\n")
    return nil unless lines.length == 3 && lines[0] == HEADER && lines[2] == check(lines[1]).to_s
    sequence, best, played = lines[1].split(" ").map(&:to_i)
    return nil unless sequence && best && played
    { sequence: sequence, best: best, played: played, slot: slot }
  rescue Exception
    nil
  end

  # A small checksum that tells a whole line from a torn or edited one.
  def self.check text
    text.each_byte.reduce(7) { |sum, byte| (sum * 31 + byte) % 1_000_000_007 }
  end
end
