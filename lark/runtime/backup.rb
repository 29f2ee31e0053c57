module VEX
  # A copy of every changed source file under tmp/src_backup, so no version of
  # a file a developer was working on is lost. Development builds only.
  module Backup
    BACKUP_DIR = "tmp/src_backup"
    CHANGES = "#{BACKUP_DIR}/src_backup_changes.txt"
    CHANGES_HTML = "#{BACKUP_DIR}/src_backup_changes.html"

    def backup_create file
      return if @production || file.include?("src_backup")
      content = @ffi_file.read file
      return unless content
      stem = "src_backup_" + file.gsub("/", "_").sub(".rb", "")
      latest = "#{stem}.rb"
      now = Time.now.to_i
      @ffi_file.write_root "#{BACKUP_DIR}/#{latest}", content
      @ffi_file.write_root "#{BACKUP_DIR}/archived/#{stem}_#{now}.rb", content
      lines = (@ffi_file.read(CHANGES) || "").split("\n").reject { |line| line.split(", ")[2] == file }
      lines << "#{latest}, #{now}, #{file}"
      @ffi_file.write_root CHANGES, lines.join("\n") + "\n"
      @ffi_file.write_root CHANGES_HTML, backup_changes_html(lines)
    rescue Exception => e
      log_warn "* WARNING: Backing up #{file} failed: #{e}", "Engine"
    end

    def backup_changes_html lines
      items = lines.reverse.map do |line|
        latest, time, key = line.split(", ")
        archived = "archived/#{latest.sub(".rb", "")}_#{time}.rb"
        "<li><a href=\"#{latest}\">#{key}</a> (#{time}) <a href=\"#{archived}\">archived copy</a></li>"
      end
      "<!DOCTYPE html>\n<html><head><title>Source backups</title></head><body>\n" \
      "<h1>Recent changes</h1>\n<ul>\n#{items.join("\n")}\n</ul>\n</body></html>\n"
    end
  end
end
