run_actions() { :; }
