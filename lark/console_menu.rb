module VEX
  class Console
    # The console's button menu.
    class Menu
      attr_reader :console, :buttons, :menu_state

      def initialize console
        @console = console
        @buttons = []
        @menu_state = :hidden
      end

      def custom_buttons
        []
      end

      def tick args
      end
    end
  end

  # The one-line notification bar shown while the console is closed. Runtime mix-in.
  module Notify
    def notification
      @notification
    end

    def notify! message, duration = 300
      __notify__ message, duration, false
    end

    def notify message, duration = 300
      __notify__ message, duration, false
    end

    def notify_subdued! message, duration = 300
      __notify__ message, duration, true
    end

    def notify_extended! opts = {}
      __notify__ opts[:message], opts[:duration] || 300, !!opts[:subdued]
    end

    def tick_notification
      @notification = nil if @notification && Kernel.global_tick_count > @notification[:at] + @notification[:duration]
    end

    private

    def __notify__ message, duration, subdued
      return if production
      return if @notification && @notification[:message] == message
      @notification = { message: message, at: Kernel.global_tick_count, duration: duration, subdued: subdued }
      @console.add_text "* NOTIFY: #{message}" if @console
    end
  end
end
