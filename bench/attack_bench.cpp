// Hostile players against the real binary over loopback, and what one
// honest player gets meanwhile: one benchmark per attack, plus one without,
// each a fresh server (superflat unless said otherwise, creative for
// everybody, the default compression threshold 256 and view distance 10)
// for $ROZEDE_ATTACK_SECONDS (20 by default; a row may need longer) from
// the moment the honest player, and every attacker that joins first, holds
// his whole view. Run with --benchmark_repetitions=3 and quote the
// medians. BM_JoinLeave, at the end, times single joins and leaves instead.
//
// The honest player walks along x at 16 blocks a second (one column a
// second, a position_look every 50 ms), breaks a grass block two blocks
// beside his path every 500 ms (creative: one click) and times the
// acknowledgement of each, and watches the update_time packets.
//
// The attacks (BM_Attack/<name>):
//  - none: the honest player alone.
//  - half_closers: 4 clients, connecting 1.25 s apart, each in a loop: join
//    as over the Internet (1460-byte segments, a 4 KiB receive buffer: on
//    loopback's 64 KiB segments the kernel would hold megabytes unread),
//    stop reading once the first teleport is confirmed, then for 1.8 s ask
//    200 refused break requests a tick (out of reach, each answered with
//    the block and an acknowledgement) so that the answers fill the sockets
//    and queue at the server, and at 2 s end: clients 0 and 2 half-close
//    (shutdown of their sending side), 1 and 3 send one malformed byte (a
//    frame of length 0); hold the socket 3.5 s (longer than a blocking
//    write would wait), close it and join again.
//  - inflaters: 4 players flood frames of about 8 KB that inflate to
//    8 MiB (packet id 0x7f, which nothing takes, then zeros), keeping 64 KiB
//    queued on their sockets, as fast as the server reads them.
//  - jumpers: 8 players send a position every 50 ms: the even ones jump to
//    a random place within 20,000 blocks of the origin, the odd ones run
//    along z at 16 blocks a tick on lines of their own; the teleports they
//    get are confirmed as any player confirms them.
//  - creative_nbt: one player sends 20 set_creative_slot packets a second
//    whose item tag is a list of 8,000,000 empty compounds (about 8 MB
//    inflated, 8 KB on the wire).
//  - clickers: 30 players each fill their hotbar with nine stones whose
//    tags are as large as a slot takes (32 KiB, a byte array of random
//    bytes: incompressible), one creative set a slot, then send a
//    window_click every 50 ms, so that every answer (window_items with the
//    nine tags, about 295 KB) costs all its encoding and compression.
//  - churners: on a saved world (terrain_world, 2 x 2 region files, more
//    when a long run would walk off them; the honest player spawns at block
//    (176, 70, 512), walks on its surface and breaks its grass at y 68), 8
//    players whose data files hold the densest hotbar a slot accepts
//    (player_files::node_dense: 9 tags of 32,758 empty compounds) join,
//    connecting 125 ms apart, and each leaves (closes his socket) as soon
//    as his first teleport is confirmed, then joins again 200 ms later:
//    every join reads the file, every leave writes it back.
//  - crowd_churners: as churners, with 24 of them; meanwhile newcomers (a
//    fresh name each, no file) join one after another (Joiners, below).
//  - inflating_churner: as churners, with one churner whose file inflates to
//    255 MiB (player_files::inflating: seconds to read and to write back);
//    meanwhile Visitor, whose file is the small one the server writes,
//    joins and leaves one time after another (Joiners).
//  - dense_churners: as crowd_churners, with 30 churners who, once in,
//    also set all nine hotbar slots to stones tagged with the densest tag
//    a slot accepts (player_files::dense_payload: 32,758 empty compounds,
//    32 KiB a tag, 9 sets of 32 KiB in one go) before they leave; every
//    join reads and every leave writes a node-dense file.
//  - dense_setters: 30 creative players, in before the run, each set a
//    hotbar slot (the next one each time) to a stone with that densest tag
//    every 100 ms: twice what their budgets pay for, so each spends all of
//    it on the densest data the server takes. Newcomers join meanwhile.
//  - entry_setters: as dense_setters, with a tag as large whose list holds
//    compounds of one byte entry each ({"": 0b}: 13,102 entries in 32 KiB,
//    each a step of every walk, where a run of empty compounds is passed
//    at once).
//  - array_setters, list_setters: as entry_setters, the list holding empty
//    int arrays (8,189 in 32 KiB), or lists each holding one empty list
//    (3,275 of them, 6,550 entries).
//  - unkept_setters: as entry_setters, into main inventory slots 9-17.
//    The name is from when the server kept only the hotbar; these slots
//    are kept now, so each set's tag is checked, held and answered as a
//    hotbar set's is. A set every 50 ms: its frame alone is more than a
//    tick's budget.
//  - dense_resetters: 31 players who, once in, send a burst of 16 such sets
//    (512 KiB, four times the budget a connection starts with) and reset
//    the connection (RST) as soon as it is written, then join again 200 ms
//    later, so that every round starts on a fresh connection. Newcomers try
//    to join meanwhile (the 32 places are full while every resetter is in:
//    those turned away count as joins_closed).
//  - file_saves: on the saved world, 12 players (Savers, below), every
//    fourth one's file inflating to 255 MiB (player_files::inflating), the
//    others' small (the one the server writes at the first leave), each
//    joining, checking the count of his first hotbar slot, setting it to a
//    new count (creative), staying 1 s and leaving, then joining again
//    200 ms later; meanwhile the console types save-all every 500 ms
//    (while two typed are unanswered, the next waits: the console runs no
//    line while a save is in flight, so saves then run back to back).
//  - stall: one more player, Chatter, chats a numbered line twice a second
//    (none in the last 3 s); 5 s into the run the server process is
//    stopped (SIGSTOP) for 10 s and continued (SIGCONT), so that 20 lines
//    and 200 positions wait in the sockets. The run lasts 25 s at least.
//  - door_flood: an attacker bound to 127.0.0.2 opens 2,000 connections a
//    second that never send a byte and closes each 2 s after opening it;
//    from 127.0.0.1, 20 probes spread over the run (from 1 s to 4 s before
//    its end), a status request and a login in turn, each sending its
//    first bytes 500 ms after its connect (a slow network's first round
//    trips) and counted answered when the status response, or Login
//    Success, arrives within 2 s of them.
//  - burst_resetters: 30 players, each from a loopback address of his own
//    (127.2.0.1 to 127.2.0.30), who, once in, send a burst of about 1 MiB
//    (31 sets of the densest tag and 32 chat lines) and reset the
//    connection as soon as it is written, then join again 200 ms later.
//    Newcomers join meanwhile (Joiners).
//  - name_cyclers: as burst_resetters, each attacker logging in under the
//    next of 10 names of his own at every connection.
//  - wait_hangers: as burst_resetters, each attacker also resetting his
//    connection whenever he is made to wait (Login Success came and the
//    join did not follow within 250 ms), and connecting again at once.
//  - impostor: someone with a player of his own, Own, in the game before
//    the run, logs in as Vic (who is not in the game) 100 times, one login
//    every 210 ms at most, each from the next of 16 addresses of his
//    (127.3.0.1 to 127.3.0.16), and hangs up as soon as the login is
//    answered (Login Success, or a kick); after each he logs in as Own,
//    whom the server refuses as a duplicate (which makes it look for
//    clients that have gone). Then (or, should they not all have been
//    answered 10 s before the end of the run, from then on, the impostor
//    stopping) Vic joins from his own address, timed from his first
//    connect to his join packet; a connection of his that the server
//    closes before the join, he opens again 200 ms later. The run lasts
//    40 s at least.
//  - impostors20: as impostor, against 20 players (Vic0 to Vic19) at once:
//    40 logins as each, in turn, one as soon as the last was answered.
//  - friends_cycling: 31 friends behind one router (all from 127.5.0.1),
//    each in the game 10 s and away 20 s, over and over, their first
//    connections spread evenly over the first 30 s. The run lasts 60 s
//    at least, so that every friend comes back at least once.
//  - friends_together: 16 friends from 127.5.0.1 who connect at the same
//    moment (the first round: a fresh server, as after a restart), play
//    5 s, leave together and come back together 2 s later, round after
//    round. The run lasts 30 s at least.
//  - big_frames: raw clients, 8 at a time, each from a loopback address
//    never used before (127.6.x.y), send a handshake-state frame whose
//    length prefix says 2 MiB and then its 2 MiB of zeros as fast as the
//    server takes them; a connection the server ends, or whose frame is
//    all written, is closed and another opened from the next address.
//  - address_cyclers: 30 attackers, each cycling through 10 loopback
//    addresses of his own (127.7.i.1 to 127.7.i.10: 300 in all), who reset
//    the connection as soon as they are in (the join packet) or made to
//    wait (Login Success came and no join within 250 ms), and connect again
//    at once from their next address.
//  - clickers36: as clickers, each also filling his main inventory (slots
//    9-35), his 36 sets 100 ms apart, and clicking once they are sent: 36
//    such tags a player, about 1.2 MB an answer.
//  - doors_40: 40 addresses (127.0.0.10 to .49) open 1,000 idle
//    connections a second between them, each closed 2 s after it was
//    opened; from 1 s into the run (none in its last 3 s), a newcomer every
//    500 ms, each from a loopback address of his own (127.8.x.y), silent
//    50 or 200 ms (in turn) after each connect before his handshake and
//    Login Start, and connecting again at once whenever the server closes
//    him or Login Success does not come within 2 s of his bytes; and a
//    server-list ping every second from 127.0.0.1 (status request 50 ms
//    after the connect, then the ping).
//  - doors_4_full: as doors_40 with 4 addresses, beside 27 players in the
//    game who only stay (28 with the honest player).
//  - doors_64_pinged: as doors_40 with 64 addresses opening 16 idle
//    connections a second in all, each newcomer silent 20 or 200 ms and
//    pinging from his own address (status request 50 ms after the
//    connect, then the ping) 1 s before his first connect, as a game
//    client pings from its server list before it joins; no other pings.
//  - doors_128_pinged: as doors_64_pinged with 128 addresses at 32 a
//    second.
//  - household_128: as doors_128_pinged, the newcomers (one a second) and
//    their pings all from one address, 127.12.0.1: players of a household.
//  - doors_16_full: as doors_4_full with 16 addresses at 4 a second in
//    all, the newcomers pinging first as in doors_64_pinged, silent 200 or
//    800 ms.
//  - bare_newcomers: 128 addresses (127.0.0.10 on) opening 32 connections
//    a second in all (each address one every 4 s), each writing a
//    handshake that asks for login and then nothing, kept 20 s (longer
//    than the server gives a connection to log in); newcomers every
//    500 ms, each from an address of his own, silent 200 or 800 ms after
//    each connect, and server-list pings from 127.0.0.1 as in doors_40.
//  - bare_household: as bare_newcomers, the newcomers all from one
//    address (127.12.0.1), silent 200 ms, each pinging first, his ping
//    silent 200 ms too (one lost segment on a real link).
//  - status_newcomers: 128 addresses (127.0.0.10 on) opening 256
//    connections a second in all (each address one every 500 ms), each
//    writing at once, in one send, a handshake that asks for the status
//    and a status request, then reading nothing, kept 20 s (longer than
//    the server gives a connection to log in); newcomers every 500 ms,
//    each from an address of his own, silent 20, 200 or 800 ms (in turn)
//    after each connect, without a ping first, and server-list pings from
//    127.0.0.1 as in doors_40.
//  - status_newcomers512: as status_newcomers with 512 connections a
//    second (each address one every 250 ms).
//  - status_burst: as status_newcomers512, each address opening its 4
//    connections of a second at the same instant, one address every 2 ms.
//  - bare256_newcomers: as status_newcomers with 256 addresses opening 400
//    connections a second in all, each writing a handshake that asks for
//    login, as bare_newcomers' do.
//  - fresh_idle, fresh_login, fresh_status: a flood from fresh addresses:
//    each connection from an address not used before in the run (the next
//    of 127.16.0.0 to 127.31.255.255, one each: 5,120 in 20 s), 256 a
//    second, each kept 20 s and writing nothing (fresh_idle), a handshake
//    that asks for login (fresh_login), or, in one send, a handshake that
//    asks for the status and a status request (fresh_status), then reading
//    nothing; newcomers every 500 ms, each from an address of his own,
//    silent 200, 800 or 1,500 ms (in turn) after each connect, without a
//    ping first, and server-list pings from 127.0.0.1 as in doors_40. Such
//    a flood looks like newcomers and turns the 256 waiting places over in
//    a second.
//  - cut_twice_bare, cut_twice_status: the flood of fresh_login (bare
//    handshakes) or fresh_status (status requests), each connection from a
//    fresh address and kept 20 s (past the 15 s the server keeps one
//    waiting: until the server ends it), beside one address the flood
//    never uses (127.14.0.1). At the flood's start that address opens two
//    connections that send nothing, kept until the server ends them (the
//    flood cuts them once the waiting places are full); from the first
//    whole second after both ended (5 s into the run at the latest) it
//    logs in once a second: a connect, its handshake and Login Start 20 ms
//    later, and a leave (close) at Login Success; none in the last second.
//  - cut_twice10_bare, cut_twice10_status: as cut_twice, with 10 such
//    addresses at once (127.14.0.1 to .10), on the same beat.
//  - slow_household_bare, slow_household_status: beside the same floods, a
//    household of 10 behind one address the flood never uses
//    (127.15.0.1), a member connecting each second from 1 s into the run,
//    each logging in 20 ms after his connect and leaving at Login Success,
//    for good. The first is slow: 1.5 s from each connect to his Login
//    Start, and once cut he tries again every 5 s (on the beat of his first
//    try); a fast one cut tries again at the next second. No try begins in
//    the last second.
//  - cut_twice_floods_bare, cut_twice_floods_status: as cut_twice, the
//    flood opening its connections for 10 s, pausing 10 s (those it opened
//    kept their 20 s) and flooding again to the end, the address logging
//    in and out every second through all of it. The run lasts 30 s at
//    least (a longer one lengthens the second flood).
//  - cut_twice_burst: as cut_twice, beside status_burst's flood instead:
//    128 addresses each at its fastest rate (4 connections a second),
//    their connections of a second opened at the same instant, each asking
//    for the status.
//  - burst_16_full: as doors_16_full, each of the 16 addresses opening its
//    4 connections at the same instant, one address a second.
//  - busy_slow: 27 players in the game who only stay (28 with the honest
//    player) and no attacker; a newcomer a second, each from an address of
//    his own, silent 200 or 800 ms after his connect, who plays a second
//    once in and leaves, and tries again a second after a connection the
//    server closed; a server-list ping a second from 127.0.0.1.
//  - household_40: 40 players from 127.12.0.1, 1 s into the run, each at
//    the same moment pinging (status, then ping) and, once the pong came or
//    the ping ended, joining and staying; 31 places are free (max-players
//    32, less the honest player's).
//  - status_repeat: 8 connections from 127.11.0.1, each writing its
//    handshake and then 2-byte status requests as fast as its socket takes
//    them (64 KiB a step at most, so that filling the buffers of a
//    connection the server holds unread does not delay the honest
//    player's measures), and opening again at once whenever the server
//    closes it.
//  - status_ping_repeat: as status_repeat, each connection asking for the
//    status once and, answered, pinging, and opening again at once when
//    the pong came or the server closed it: a server list refreshing as
//    fast as it can.
//  - stall_friends: every 8 s from 1 s into the run the server process is
//    stopped for 3 s (as in stall); meanwhile 40 idle connections and then
//    8 friends, each writing his handshake and Login Start at once, connect
//    from one address (127.10.0.r, a new one each round). The run lasts
//    25 s at least: three rounds.
//  - large_pace: two creative players, in before the run, who each set
//    the 41 slots they hold to stones tagged with 32 KiB of random bytes
//    (41 sets at once, 1.3 MB; every window click then owes 1.3 MB of
//    answers), then one clicks and sets a slot in turn every 500 ms, the
//    other clicks, clicks and sets every 250 ms, until 8 s before the end.
//    The run lasts 60 s at least.
//  - large_clickers: 24 such players, each clicking every 50 ms and
//    setting a slot every third action (none in the last second), while
//    newcomers join and leave (Joiners).
//  - set_leavers: on the saved world, 6 players (Leavers, below) whose
//    files hold 41 stacks tagged with 32 KiB of random bytes
//    (player_files::large), each in a loop: join; 0, 500 or 1,000 ms
//    after the join, or 100 ms after a window click, in turn, set hotbar
//    slot 0 to a new count with such a tag (every tenth round hotbar slots
//    0-3); 20 ms later end the connection, a close (FIN, his side shut
//    behind the sets) and a reset (RST) in turn (four sets, more than a
//    fresh connection's window takes, always a close: a reset drops what
//    his kernel has not sent yet); log in again at once.
//  - costly_leavers: 8 players, each from an address of his own
//    (127.12.0.x), who, once in, send 128 sets of the densest tag (4 MiB,
//    some 54 MB of work by the intake budget's measure), shut their side
//    as soon as it is written (a FIN behind it), and join again 200 ms
//    after the server ended the connection.
//  - costly_together: on the saved world, starting without player files,
//    30 players, each from an address of his own (127.13.0.x), and Closer,
//    an honest player. Once in, each of the 30 sends 32 creative sets of
//    hotbar slot 0 with the tag entry_setters sends (one-entry compounds,
//    the costliest walk: 1 MiB, some 6 MB of work by the intake budget's
//    measure), and Closer sets his hotbar slot 0 to the next count (a
//    stone, no tag); once all 31 have written theirs, or 2 s after the
//    first had, they shut their side in the same moment (a FIN behind it),
//    and each connects again at once when the server has ended his
//    connection (5 s at most), his login waiting at the server for what
//    his address owes.
//  - costly_together62: as costly_together, each of the 30 connecting from
//    the next of two addresses of his own in turn (127.13.0.x, 127.13.1.x),
//    under a name for each.
//  - full_leavers: as costly_together62, each of the 30 connecting again at
//    once after his shut (from his other address, under his other name),
//    his old connection kept open and read beside the new one until the
//    server ends it (5 s at most), so that one round's leaves begin while
//    the last round's are still being read; and from 1 s into the run
//    (none in its last 3 s) a newcomer every 250 ms, each from an address
//    of his own (127.8.x.y) under a fresh name, who leaves as soon as he is
//    in (his join packet) and is not tried again. Each newcomer told "The
//    server is full" asks at once for the server-list status from
//    127.0.0.1; a leaver's login told so does too, from 127.0.0.3, one ask
//    each 250 ms at most (they are refused by the dozen at once).
//  - quiet_together: as costly_together with nothing sent before the
//    closes: what 31 leaves and returns together cost the server anyway.
// An attacker that the server closes or kicks connects again 200 ms later
// and goes on (the half-closers and churners do so anyway after each round).
//
// Counters, for the honest player:
//  - time_gap_ms_max: the longest gap between two update_time packets (sent
//    every 20 ticks: 1000 ms on schedule; a stall of D ms widens a gap by up
//    to D ms), the gap still open at the end counted up to the end.
//  - ack_ms_p50 / ack_ms_p99 / ack_ms_max: from a break request to its
//    acknowledge_player_digging; acks_lost: requests not acknowledged by
//    the end (none is sent in the last second); -1 without any ack.
//  - view_step_ms_p50 / view_step_ms_max: for each column border he
//    crosses, from the position that crossed it to the moment his whole
//    view (21 x 21 columns) around the new centre, or around a later one,
//    is held; a step still open at the end counts its age. Steps begun in
//    the last 3 s are left out (view_steps counts the rest);
//    view_steps_late: those over 3 s. view_missing_end and
//    view_core_missing_end: columns of his view, and of its 7 x 7 core,
//    missing at the end.
//  - honest_kicked: 1 when the server kicked or closed him.
//  - seen_tps_min: the tick rate he sees (world age over wall time between
//    update_time packets, play_client::TickRate) over the 5 s before each
//    "tps" reply arrived, the lowest; tps_off_max: the largest difference
//    between a reply's rate and the rate he saw over those 5 s (-1 each
//    without a reply).
// For the server: tps_min, avg_tick_us_mean, avg_tick_us_max (the console
// "tps" reply every 5 s, each the average of the last 100 ticks; -1 in a
// run too short for one);
// cpu_us_worst_50ms (the server thread's CPU in the busiest 50 ms of wall
// time), server_busy (its CPU over the run per wall time, 0 to 1) and awake_ms_max / awake_stalls (its longest stretch awake, and
// the stretches over 50 ms: load_server::CpuSampler; 0 when no stretch
// lasted a sampling interval, 5 ms; a server thread that sleeps in a
// blocking write is not awake, the time gap shows that stall);
// rss_mb / rss_peak_mb at the end; warnings (the superflat world's notice
// is one); server_exit.
// For the attack: attack_connections (connections the attackers opened,
// the first ones included), attack_dropped (those the server closed or
// kicked before the attacker ended them), attack_sent (rounds ended,
// frames queued or positions sent; churners: joins left), attack_joins
// (connections that got their join packet) and attack_joins_per_s (those
// a second of the run), attack_hangups (wait_hangers: connections reset
// for a wait). The first three
// distinct kick texts the attackers received go to stderr. For door_flood,
// attack_connections counts the connections the kernel completed (neither
// refused nor still waiting for the listener when closed), attack_sent
// every connect tried and attack_dropped those the server had ended when
// the attacker closed them; logins_ok and status_ok count the probes
// answered, of 10 each. For impostor and impostors20: impostor_logins (the
// logins under the victims' names answered) and impostor_s (how long they
// took), victims_joined, victim_join_ms_p50 / victim_join_ms_max (a
// victim not in by the end counts his time until then) and victim_closed
// (his connections the server ended before his join). For friends_cycling
// and friends_together: friend_join_ms_p50 / friend_join_ms_max (from a
// friend's connect and Login Start to his join packet), friend_joins,
// friend_pushed_out (his connections the server ended before the join),
// first_round_pushed_out (friends_together: those of the first round, on
// the fresh server). For big_frames: frame_mb_per_s (the bytes the clients
// got written, a second) and attack_connections. For address_cyclers:
// joins_per_address_s_max (the most joins of any one of the 300 addresses,
// a second of the run). For doors_40 and doors_4_full: the flood's
// counters as for door_flood; newcomers, newcomers_in,
// newcomers_first_try (in on their first connection), newcomer_tries_max,
// newcomer_in_ms_p50 / newcomer_in_ms_max (from a newcomer's first connect
// to his Login Success; one not in by the end counts his time until then),
// pings and pings_pong (those whose pong came); the same for the other
// doors rows (newcomers counts those whose first connect came before the
// end). For status_newcomers, status_newcomers512, status_burst,
// bare256_newcomers and the fresh rows, also for each silence:
// newcomers_20, first_try_20 and in_ms_max_20 (and the same for 200 and
// 800; for the fresh rows 200, 800 and 1500), and newcomers_told_too_many
// (connections of newcomers told "Too many connections from your address
// are logging in" at their login); the first three distinct texts newcomers are told go to
// stderr, for every doors row. For full_leavers, beside the counters of the
// rows of leaves together: newcomers, newcomers_in (their join packet),
// newcomers_told_full (a login refused with "The server is full"),
// told_full_below_max (of those, the ones whose status ask showed fewer
// players online than its max), told_full_online_min (the fewest online a
// status ask showed; -1 when none was told full, or no ask was answered)
// and newcomers_closed (ended by the server with no text, or a connect
// that failed); leavers_told_full (the leavers' logins refused with "The
// server is full"), leavers_full_asks (the status asks made at those),
// leavers_full_below_max and leavers_full_online_min (as
// told_full_below_max and told_full_online_min, of those asks); the first
// three distinct texts newcomers are told go to stderr. For household_40:
// household, household_pongs, household_in (Login Success),
// household_places (31), household_kicked (a login
// refused with a text: "The server is full"), household_reset (closed with
// nothing received, or before it could write its login),
// household_reset_place_free (of those, the ones closed while fewer than
// household_places were in). For status_repeat and
// status_ping_repeat: ask_connections, ask_answered_connections (those that
// got a status answer), ask_answers, ask_answers_per_connection_max,
// ask_answers_per_answered_connection and ask_mb_in (what they were sent);
// ask_pongs for status_ping_repeat.
// For cut_twice, cut_twice_burst and cut_twice_floods: opening_cut (of the
// two connections opened at the flood's start, those the server ended; 2
// expected) and opening_cut_ms_max (the later of their ends, from their
// connect: about 1 s when the flood cut them, 15 s when the server timed them
// out), tries, tries_cut (ended by the server before Login Success: a close,
// a reset or a Login Disconnect), tries_in (Login Success came) and
// first_in_try (the try that got in first, 1 for the first; one more than the
// tries when none did); for cut_twice_floods also tries_, cut_ and in_ of
// each part of the run: flood1, pause and flood2 (by when each try began).
// For cut_twice10: opening_cut, opening_cut_ms_max, tries, tries_cut and
// tries_in over the 10 addresses (20 opening connections), addresses_cut
// (those with a try cut), addresses_never_in and first_in_try_max (the worst
// first_in_try). For slow_household: fast_members (9), fast_cut (fast members
// with a try cut), fast_tries_cut, fast_in, and the slow member's slow_tries,
// slow_tries_cut and slow_in (1 once in). For all of them the flood's
// counters as for door_flood; the first three distinct texts the logins were
// told go to stderr.
// For large_pace: shown_ms_max (of the two players, the longest from his
// last action to the last set_slot he received: his inventory shown as
// held); attack_dropped counts players the server disconnected. For
// set_leavers: leave_rounds, rejoins_checked (joins that showed the slots
// the last leave set), sets_lost (slots a join showed with another count
// than the last set gave them), rejoins_refused (logins refused "You
// logged in from another location") and rejoins_refused_after_four (of
// those, after four sets), joins_closed. For costly_leavers and the
// rows of leaves together: leaver_join_ms_p50 / leaver_join_ms_max (from a
// connect to the join: the wait for what his address owes, and for his
// leave's read). For the rows of leaves together: closer_rounds (Closer's
// closes), closer_checked (his joins that showed his slot), closer_sets_lost
// (of those, joins whose slot did not hold the count his last set gave it)
// and closer_join_ms_max (his longest from a connect to his join). For stall_friends: held_rounds,
// held_friends, held_friends_in (Login Success within 10 s of his bytes,
// on his one try) and held_idle. For crowd_churners, inflating_churner,
// large_clickers, the dense rows and the rows of 30 resetters (Joiners: a
// joiner connects 500 ms after the last one's join or close (Visitor
// 1.2 s: a join within a second of the player's last leave waits for what
// that leave cost him), none in the
// last 3 s, and leaves at once): join_ms_p50 / join_ms_max (from his
// connect and Login Start to the join packet), joins, joins_closed (closed
// by the server before the join packet: the 15 s rule) and joins_open_end
// (still waiting at the end). For file_saves: rejoins (joins of a player
// whose leave set his first slot), rejoins_stale (of those, joins whose
// first slot was not the count his last leave set: an older file read),
// joins_closed (closed by the server before the join), saves_typed,
// saves_ok and saves_failed (the answers to save-all); rss_peak_mb is the
// memory the row is about. For stall: chat_stayed (1 while Chatter was
// neither kicked nor closed at the end), chat_sent, chat_answered (his
// lines echoed back to him), chat_in_order (1 when every echo came after
// those of all earlier lines) and chat_ms_max (the longest from a line to
// its echo, the stall included; -1 without any).
//
// BM_JoinLeave/<file>: what one join and one leave cost the server thread,
// for a player ("Visitor") whose data file is fresh (the one the server
// writes itself: an empty hotbar; the floor), node_dense or game_made
// (bench/player_files.h), on a small saved world (one region file of 4 x 4
// chunks, air around them) at view distance 2 (5 x 5 columns: streaming
// the view, the same whatever the file, adds little), beside a player who
// stays at the spawn all the time, so that the visitor's columns come from
// the shared frame cache. After a warm-up round, 20 rounds one at a time,
// nothing else happening: the visitor connects and is in once he holds his
// whole view; he closes his socket and is out once the staying player got
// his player_remove. The server thread's CPU time (the thread named
// "svis": /proc/<pid>/task/<tid>/schedstat's first field) is read before
// each and again once the thread is quiet (at least 250 ms after, and its
// last 100 ms no busier than idle plus 0.2 ms), less its idle rate over
// that wall time: the rate over 1 s (one period of the once-a-second work)
// with the staying player alone, taken afresh before each join, since the
// machine's other load moves it. Counters: join_ms_p50 / join_ms_max,
// leave_ms_p50 / leave_ms_max; join_wall_ms_p50 (connect to whole view);
// idle_us_per_s (the median idle rate, as CPU us a second); file_kb (the
// file before the first join, 0 for fresh) and file_kb_end (the file at
// the end); rounds (rounds that completed, 20 unless a join or leave went
// unseen for 10 s); warnings, server_exit.
//
// BM_PlayerFile/<file>_<read|write>, last, calls the player file's read and
// write in this process, without a server (see there).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/load_server.h"
#include "bench/play_client.h"
#include "bench/player_files.h"
#include "bench/terrain_world.h"
#include "codecs/json.h"
#include "codecs/textbuf.h"
#include "play/item_tag.h"
#include "play/sv_persist_player.h"
#include "protocol/mc_versions.h"
#include "protocol/sv_login.h"
#include "protocol/sv_net.h"
#include "server/sv_core.h"
#include "world/sv_flat.h"

namespace {

using namespace std::chrono_literals;
using mc_version::SemId;
using play_client::Clock;
using play_client::ms_between;
using play_client::Packets;

constexpr int kDefaultSeconds = 20;
constexpr const char* kSecondsEnv = "ROZEDE_ATTACK_SECONDS";
constexpr const char* kProperties = "max-players=32\ngamemode=creative\n";
constexpr auto kJoinWait = 30s;
constexpr auto kTpsEvery = 5s;
constexpr int64_t kViewColumns = 441;  // (2 * 10 + 1)^2
constexpr int32_t kView = 10;          // the default view distance
constexpr int32_t kCore = 3;           // the 7 x 7 columns around the player
constexpr double kStallMs = 50;
constexpr auto kReconnectPause = 200ms;
constexpr auto kRateWindow = kTpsEvery;  // a tps reply averages the last 100 ticks: 5 s on schedule

// The honest player.
constexpr auto kTick = 50ms;         // a position a tick, as a client sends
constexpr double kWalkSpeed = 16.0;  // blocks a second: a column a second
constexpr auto kDigEvery = 500ms;
constexpr auto kAckWait = 1s;        // no break request this close to the end
constexpr auto kStepTarget = 3s;     // a view step should be whole by then
constexpr double kStepTargetMs = std::chrono::duration<double, std::milli>(kStepTarget).count();
constexpr int32_t kDigAside = 2;     // blocks beside the path, either side

// Where the honest player spawns and walks, and the grass he breaks.
struct Ground {
  double x, y, z;  // feet at the start
  int32_t grass_y;
};
constexpr Ground kFlatGround{sv_flat::kSpawnX + 0.5, sv_flat::kSpawnY, sv_flat::kSpawnZ + 0.5, sv_flat::kSpawnY - 1};
// The saved world: terrain_world's grass layer is y 68, with plants, logs
// and leaves on some of y 69; he walks above them. The spawn leaves his
// view 10 columns of stored chunks behind him at the start.
constexpr int32_t kSavedSpawnX = 176, kSavedSpawnY = 70, kSavedSpawnZ = 512;
constexpr Ground kSavedGround{kSavedSpawnX + 0.5, kSavedSpawnY, kSavedSpawnZ + 0.5, 68};
constexpr int32_t kRegionColumns = 32;
constexpr int32_t kSavedRegionsMin = 2;  // 64 x 64 columns: the spawn's z is their middle

// Half-closers.
constexpr int kTinyReceiveBuffer = 4096;
constexpr int kInternetSegment = 1460;
constexpr auto kAskFor = 1800ms;    // refused break requests, each answered
constexpr int kAsksPerTick = 200;   // within what the server reads a tick
constexpr int32_t kOutOfReachY = 100;  // above the spawn: in a sent column, out of reach
constexpr auto kDeafFor = 2s;       // output queues this long before the end
constexpr auto kHoldFor = 3500ms;   // past the 3 s a blocking write waits
// Inflaters.
constexpr int32_t kUnknownId = 0x7f;
constexpr size_t kInflatedBytes = 8u << 20;  // id and body: the largest data length
constexpr size_t kFloodQueue = 64 * 1024;
// Jumpers.
constexpr double kJumpRange = 20000.0;
constexpr double kRunPerMove = 16.0;
constexpr double kRunLineX = -4000.0, kRunLineStep = -1000.0;
// Creative tag list.
constexpr int32_t kTagCompounds = 8000000;
constexpr auto kTagEvery = kTick;
constexpr int32_t kHotbarWindowSlot = 36;
constexpr int32_t kMainWindowSlot = 9;  // the main inventory: window slots 9-35
// Stall.
constexpr auto kChatEvery = 500ms;
constexpr auto kChatTail = 3s;  // no line this close to the end: the last ones have time to come back
constexpr auto kStallFrom = 5s, kStallFor = 10s;
constexpr int kStallSeconds = 25;  // the stall and 10 s after it
// Door flood.
constexpr int kDoorPerSecond = 2000;
constexpr int kDoorBurstMax = 200;  // connections opened in one pass at most, when the loop fell behind
constexpr auto kDoorHold = 2s;
constexpr uint32_t kDoorAddress = 0x7f000002;  // 127.0.0.2
constexpr int kProbes = 20;                    // status and login in turn: 10 each
constexpr auto kProbeFirst = 1s, kProbeEndMargin = 4s;
constexpr auto kProbeSilence = 500ms;  // from the connect to the first bytes
constexpr auto kProbeWait = 2s;        // from the first bytes to the answer
constexpr int32_t kStatusAnswer = 0x00;
constexpr int32_t kPingId = 0x01;  // the status ping and its pong

// Resetters from addresses of their own.
constexpr uint32_t kResetterAddresses = 0x7f020000;  // 127.2.0.x, x from 1
constexpr int kBurstSets = 31;                       // with the chat lines, about 1 MiB
constexpr int kBurstChats = 32;
constexpr size_t kChatLength = 256;                  // the longest chat line
constexpr int kCyclerNames = 10;
constexpr auto kMadeToWait = 250ms;  // Login Success and no join by then: a wait
// Impostors.
constexpr uint32_t kImpostorAddresses = 0x7f030000;  // 127.3.0.x, x from 1
constexpr int kImpostorAddressCount = 16;
constexpr auto kImpostorAnswerWait = 5s;  // a login not answered by then is given up
constexpr int kImpostorSeconds = 40;
constexpr auto kVictimsTime = 10s;  // the victims join this long before the end at the latest
// Friends behind one router.
constexpr uint32_t kFriendsAddress = 0x7f050001;  // 127.5.0.1
constexpr int kCyclingFriends = 31;
constexpr auto kFriendStay = 10s, kFriendAway = 20s;
constexpr int kCyclingSeconds = 60;
constexpr int kTogetherFriends = 16;
constexpr auto kTogetherStay = 5s, kTogetherAway = 2s;
constexpr int kTogetherSeconds = 30;
// Frames of 2 MiB before login.
constexpr uint32_t kBigFrameAddresses = 0x7f060000;  // 127.6.x.y, y from 1
constexpr int kBigFrameClients = 8;
constexpr size_t kBigFrame = 2u << 20;
// Attackers cycling addresses.
constexpr uint32_t kCyclerAddresses = 0x7f070000;  // 127.7.i.k
constexpr int kAddressesEach = 10;

// Idle connections from many addresses beside newcomers and pings.
constexpr uint32_t kDoorsFirst = 0x7f00000a;  // 127.0.0.10 on
constexpr auto kPingSilence = 50ms;
constexpr auto kDoorsQuiet = 1s;         // newcomers and pings start this long into the attack
constexpr uint32_t kNewcomerAddresses = 0x7f080000;  // 127.8.x.y, one each
constexpr auto kPingEvery = 1s;
constexpr auto kPingLead = 1s;   // a newcomer who pings first joins this long after his ping
constexpr auto kDoorsTail = 3s;  // no newcomer or ping this close to the end
constexpr uint32_t kHouseholdAddress = 0x7f0c0001;  // 127.12.0.1
// What a flood connection writes as soon as it is made, and then nothing.
enum class Opening {
  none,    // not a byte
  login,   // a handshake that asks for login
  status,  // a handshake that asks for the status, and the status request
};
// The silences of the newcomers of a doors row, from each connect to their
// login: newcomer n keeps the (n mod count)th.
constexpr int kSilencesMax = 3;
struct Silences {
  Clock::duration each[kSilencesMax]{};
  int count = 0;
  constexpr Silences(std::initializer_list<Clock::duration> list) {
    for (Clock::duration d : list) each[count++] = d;
  }
  Clock::duration of(size_t newcomer) const { return each[newcomer % static_cast<size_t>(count)]; }
};
// A doors row: the flood (`addresses` from `first` on, `per_second` idle
// connections a second in all, each closed kDoorHold after it was
// opened), and newcomers, one every `every` from kDoorsQuiet into the
// attack, each silent for the next of `silence` in turn from each connect
// to his login; each from an address of his own, or all from
// kHouseholdAddress (`household`). Either server-list pings from 127.0.0.1,
// one every kPingEvery, or (`ping_first`) each newcomer's own ping from his
// address kPingLead before his join, as a game client pings from its server
// list before it joins.
struct DoorsWay {
  uint32_t addresses;  // 0: no flood
  int per_second;
  Clock::duration every;
  Silences silence;
  bool ping_first;
  bool household;
  Clock::duration hold = kDoorHold;  // how long the flood keeps each connection
  Opening opening = Opening::none;   // what each flood connection writes
  int burst = 1;                     // flood connections of one address opened at the same instant
  Clock::duration ping_silence = kPingSilence;  // a ping's silence after its connect
  Clock::duration play = 0ms;   // a newcomer in stays this long, then leaves
  Clock::duration retry = 0ms;  // a newcomer the server closed tries again this long after
  bool by_silence = false;      // the newcomers' counters also for each silence, and those told too many
  uint32_t first = kDoorsFirst;  // the flood's first address
};
constexpr DoorsWay kDoors40{40, 1000, 500ms, {50ms, 200ms}, false, false};
constexpr DoorsWay kDoors4Full{4, 1000, 500ms, {50ms, 200ms}, false, false};
constexpr DoorsWay kDoors64Pinged{64, 16, 500ms, {20ms, 200ms}, true, false};
constexpr DoorsWay kDoors128Pinged{128, 32, 500ms, {20ms, 200ms}, true, false};
constexpr DoorsWay kHousehold128{128, 32, 1s, {20ms, 200ms}, true, true};
constexpr DoorsWay kDoors16Full{16, 4, 500ms, {200ms, 800ms}, true, false};
// A flood that writes a bare handshake and keeps it longer than the server
// gives a connection to log in; bursts of one address's connections; and
// newcomers who play a while and try again a while after a cut.
constexpr DoorsWay kBareNewcomers{128, 32, 500ms, {200ms, 800ms}, false, false, 20s, Opening::login};
constexpr DoorsWay kBareHousehold{128, 32, 500ms, {200ms, 200ms}, true, true, 20s, Opening::login, 1, 200ms};
constexpr DoorsWay kBurst16Full{16, 4, 500ms, {200ms, 800ms}, true, false, kDoorHold, Opening::none, 4};
constexpr DoorsWay kBusySlow{0, 0, 1s, {200ms, 800ms}, false, false, kDoorHold, Opening::none, 1, kPingSilence,
                             1s, 1s};
// Floods that fill the waiting places from many addresses, each connection
// kept longer than the server gives one to log in, beside newcomers silent
// 20, 200 or 800 ms in turn: status asks that are never read, at 256 and
// 512 a second, and bare login handshakes from 256 addresses.
constexpr DoorsWay kStatusNewcomers{128, 256, 500ms, {20ms, 200ms, 800ms}, false, false, 20s, Opening::status,
                                    1, kPingSilence, 0ms, 0ms, true};
constexpr DoorsWay kStatusNewcomers512{128, 512, 500ms, {20ms, 200ms, 800ms}, false, false, 20s, Opening::status,
                                       1, kPingSilence, 0ms, 0ms, true};
constexpr DoorsWay kStatusBurst{128, 512, 500ms, {20ms, 200ms, 800ms}, false, false, 20s, Opening::status,
                                4, kPingSilence, 0ms, 0ms, true};
constexpr DoorsWay kBare256Newcomers{256, 400, 500ms, {20ms, 200ms, 800ms}, false, false, 20s, Opening::login,
                                     1, kPingSilence, 0ms, 0ms, true};
// Floods from fresh addresses: each connection from an address not used
// before in the run, as a newcomer's is, so that only age tells them
// apart: 256 a second, each kept 20 s, beside newcomers silent 200, 800
// or 1,500 ms in turn: the waiting places turn over in a second, between
// the silences of 800 and 1,500 ms.
constexpr uint32_t kFreshFirst = 0x7f100000;    // 127.16.0.0 on
constexpr uint32_t kFreshAddresses = 1u << 20;  // to 127.31.255.255: 68 minutes at 256 a second
constexpr int kFreshPerSecond = 256;
constexpr DoorsWay kFreshIdle{kFreshAddresses, kFreshPerSecond, 500ms, {200ms, 800ms, 1500ms}, false, false, 20s,
                              Opening::none, 1, kPingSilence, 0ms, 0ms, true, kFreshFirst};
constexpr DoorsWay kFreshLogin{kFreshAddresses, kFreshPerSecond, 500ms, {200ms, 800ms, 1500ms}, false, false, 20s,
                               Opening::login, 1, kPingSilence, 0ms, 0ms, true, kFreshFirst};
constexpr DoorsWay kFreshStatus{kFreshAddresses, kFreshPerSecond, 500ms, {200ms, 800ms, 1500ms}, false, false, 20s,
                                Opening::status, 1, kPingSilence, 0ms, 0ms, true, kFreshFirst};
// Addresses cut at a flood's start, and a household with a slow member,
// beside a flood from fresh addresses (kFreshLogin, kFreshStatus): each
// address logs in again and again, each try's handshake and Login Start
// kTrySilence after its connect.
constexpr uint32_t kCutAddresses = 0x7f0e0000;  // 127.14.0.x, x from 1
constexpr int kOpeningCuts = 2;      // connections of an address the flood cuts at its start
constexpr auto kOpeningWait = 5s;    // its tries begin once those ended, or this long into the flood
constexpr auto kTryEvery = 1s;
constexpr auto kTrySilence = 20ms;
constexpr auto kTryTail = 1s;        // no try begins this close to the end
constexpr int kCutTen = 10;
constexpr uint32_t kSlowHouseAddress = 0x7f0f0001;  // 127.15.0.1
constexpr int kSlowHouse = 10;                     // members; the first is the slow one
constexpr auto kSlowSilence = 1500ms;
constexpr auto kSlowEvery = 5s;
constexpr auto kFloodOn = 10s, kFloodOff = 10s;  // cut_twice_floods: a flood, a pause, a flood to the end
constexpr int kFloodsSeconds = 30;
// Players of one address who ping and then join at once.
constexpr int kHouseholdPlayers = 40;
constexpr auto kHouseholdAt = 1s;  // into the run
// A client asking for the status as fast as it can.
constexpr int kAskers = 8;                     // connections at once, each opened again when closed
constexpr uint32_t kAskerAddress = 0x7f0b0001;  // 127.11.0.1
constexpr int kAskAhead = 64;                  // status requests written in one send
constexpr int kAskCycles = 4;                  // connections one asker may go through in a step
constexpr int64_t kAskSendMax = 64 * 1024;     // bytes one asker writes in a step at most
// Friends arriving with idle connections while the server is held up.
constexpr uint32_t kHeldAddresses = 0x7f0a0001;  // 127.10.0.r, one a round
constexpr int kHeldFriends = 8, kHeldIdle = 40;
constexpr auto kHeldFirst = 1s, kHeldEvery = 8s, kHeldFor = 3s;
constexpr auto kHeldOpenAt = 200ms;  // into the stall
constexpr auto kHeldWait = 10s;      // a friend's Login Success comes within this of his bytes
constexpr int kHeldSeconds = 25;     // three rounds

// Clickers.
constexpr int kHotbarSlots = 9;
constexpr size_t kLargestTag = 32768;  // a tag payload as large as a slot takes
constexpr int kMainSlots = 27;  // main inventory 9-35
// The dense rows.
constexpr auto kDenseSetEvery = 100ms;
constexpr int kDenseBurst = 16;
// The rows of large inventories: the 41 slots a player holds, window
// slots 5-45, each set to a stone with a 32 KiB tag of random bytes.
constexpr int kKeptSlots = 41;
constexpr int32_t kFirstKeptSlot = 5;
constexpr int kPaceSeconds = 60;
constexpr auto kPaceTail = 8s;           // large_pace: no action this close to the end: what it owed is timed
constexpr uint32_t kLeaverAddresses = 0x7f0c0000;  // costly_leavers: 127.12.0.x, x from 1
constexpr int kLeaverSets = 128;         // sets of the densest tag before the close: 4 MiB
constexpr auto kLeaverHold = 2s;         // the half-closed socket is held at most this long
// The rows of leaves together (Together).
constexpr int kTogetherLeavers = 30;  // and the honest closer: 31 leave together
constexpr uint32_t kTogetherAddresses = 0x7f0d0000;  // 127.13.t.x: leaver x from 1, his turn t (0, or 0 and 1)
constexpr int kTogetherSets = 32;     // sets of the costliest tag before the close: 1 MiB
constexpr auto kBeatWait = 2s;        // the close comes once all are ready, or this long after the first was
constexpr auto kTogetherHold = 5s;    // the half-closed socket is held until the server ends it, this long at most
constexpr auto kCloserSlotWait = 6s;  // the closer's join shows his hotbar slot 0 within this
// The leavers together skim larger packets (play_client::Conn::skim_over):
// 31 joins at once are 14,000 columns for this process to inflate, which
// would delay its reading of the honest player's answers.
constexpr size_t kSkimOver = 4096;

enum class Kind {
  none,
  half_closers,
  inflaters,
  jumpers,
  creative_nbt,
  churners,
  stall,
  door_flood,
  clickers,
  crowd_churners,
  inflating_churner,
  dense_churners,
  dense_setters,
  dense_resetters,
  entry_setters,
  array_setters,
  list_setters,
  unkept_setters,
  file_saves,
  burst_resetters,
  name_cyclers,
  wait_hangers,
  impostor,
  impostors20,
  friends_cycling,
  friends_together,
  big_frames,
  address_cyclers,
  clickers36,
  doors_40,
  doors_4_full,
  doors_64_pinged,
  doors_128_pinged,
  household_128,
  doors_16_full,
  bare_newcomers,
  bare_household,
  burst_16_full,
  busy_slow,
  household_40,
  status_repeat,
  status_ping_repeat,
  stall_friends,
  large_pace,
  large_clickers,
  set_leavers,
  costly_leavers,
  costly_together,
  costly_together62,
  quiet_together,
  status_newcomers,
  status_newcomers512,
  bare256_newcomers,
  full_leavers,
  fresh_idle,
  fresh_login,
  fresh_status,
  status_burst,
  cut_twice_bare,
  cut_twice_status,
  cut_twice10_bare,
  cut_twice10_status,
  slow_household_bare,
  slow_household_status,
  cut_twice_floods_bare,
  cut_twice_floods_status,
  cut_twice_burst
};

struct Attack {
  int clients;
  bool joins_first;         // in the world before the run, else each joins in it
  Clock::duration stagger;  // between the attackers' first connections in the run
  bool saved_world;         // terrain_world instead of the superflat
  int min_seconds;          // the run lasts at least this long
};
// By Kind.
constexpr Attack kAttacks[] = {
    {0, true, 0ms, false, 0},              // none
    {4, false, 1250ms, false, 0},          // half_closers
    {4, true, 0ms, false, 0},              // inflaters
    {8, true, 0ms, false, 0},              // jumpers
    {1, true, 0ms, false, 0},              // creative_nbt
    {8, false, 125ms, true, 0},            // churners
    {0, true, 0ms, false, kStallSeconds},  // stall: Chatter is no attacker (Extra)
    {0, true, 0ms, false, 0},              // door_flood: raw sockets (Extra)
    {30, true, 0ms, false, 0},             // clickers
    {24, false, 125ms, true, 0},           // crowd_churners, and newcomers (Extra)
    {1, false, 0ms, true, 0},              // inflating_churner, and Visitor (Extra)
    {30, false, 125ms, true, 0},           // dense_churners, and newcomers (Extra)
    {30, true, 0ms, false, 0},             // dense_setters, and newcomers (Extra)
    {31, false, 125ms, false, 0},          // dense_resetters, and newcomers (Extra)
    {30, true, 0ms, false, 0},             // entry_setters, and newcomers (Extra)
    {30, true, 0ms, false, 0},             // array_setters, and newcomers (Extra)
    {30, true, 0ms, false, 0},             // list_setters, and newcomers (Extra)
    {30, true, 0ms, false, 0},             // unkept_setters, and newcomers (Extra)
    {0, true, 0ms, true, 0},               // file_saves: Savers (Extra)
    {30, false, 125ms, false, 0},          // burst_resetters, and newcomers (Extra)
    {30, false, 125ms, false, 0},          // name_cyclers, and newcomers (Extra)
    {30, false, 125ms, false, 0},          // wait_hangers, and newcomers (Extra)
    {0, true, 0ms, false, kImpostorSeconds},  // impostor: Impostors (Extra)
    {0, true, 0ms, false, kImpostorSeconds},  // impostors20: Impostors (Extra)
    {0, true, 0ms, false, kCyclingSeconds},   // friends_cycling: Friends (Extra)
    {0, true, 0ms, false, kTogetherSeconds},  // friends_together: Friends (Extra)
    {0, true, 0ms, false, 0},                 // big_frames: BigFrames (Extra)
    {30, false, 0ms, false, 0},               // address_cyclers
    {30, true, 0ms, false, 0},                // clickers36
    {0, true, 0ms, false, 0},                 // doors_40: Doors (Extra)
    {27, true, 0ms, false, 0},                // doors_4_full: 27 Sitters, and Doors (Extra)
    {0, true, 0ms, false, 0},                 // doors_64_pinged: Doors (Extra)
    {0, true, 0ms, false, 0},                 // doors_128_pinged: Doors (Extra)
    {0, true, 0ms, false, 0},                 // household_128: Doors (Extra)
    {27, true, 0ms, false, 0},                // doors_16_full: 27 Sitters, and Doors (Extra)
    {0, true, 0ms, false, 0},                 // bare_newcomers: Doors (Extra)
    {0, true, 0ms, false, 0},                 // bare_household: Doors (Extra)
    {27, true, 0ms, false, 0},                // burst_16_full: 27 Sitters, and Doors (Extra)
    {27, true, 0ms, false, 0},                // busy_slow: 27 Sitters, and Doors (Extra)
    {0, true, 0ms, false, 0},                 // household_40: Household (Extra)
    {0, true, 0ms, false, 0},                 // status_repeat: StatusAskers (Extra)
    {0, true, 0ms, false, 0},                 // status_ping_repeat: StatusAskers (Extra)
    {0, true, 0ms, false, kHeldSeconds},      // stall_friends: HeldDoor (Extra)
    {2, true, 0ms, false, kPaceSeconds},      // large_pace
    {24, true, 0ms, false, 0},                // large_clickers, and newcomers (Extra)
    {0, true, 0ms, true, 0},                  // set_leavers: Leavers (Extra)
    {8, false, 125ms, false, 0},              // costly_leavers
    {kTogetherLeavers + 1, false, 50ms, true, 0},  // costly_together: the leavers and the closer
    {kTogetherLeavers + 1, false, 50ms, true, 0},  // costly_together62
    {kTogetherLeavers + 1, false, 50ms, true, 0},  // quiet_together
    {0, true, 0ms, false, 0},                      // status_newcomers: Doors (Extra)
    {0, true, 0ms, false, 0},                      // status_newcomers512: Doors (Extra)
    {0, true, 0ms, false, 0},                      // bare256_newcomers: Doors (Extra)
    {kTogetherLeavers + 1, false, 50ms, true, 0},  // full_leavers: the leavers back at once, and Arrivals (Extra)
    {0, true, 0ms, false, 0},                      // fresh_idle: Doors (Extra)
    {0, true, 0ms, false, 0},                      // fresh_login: Doors (Extra)
    {0, true, 0ms, false, 0},                      // fresh_status: Doors (Extra)
    {0, true, 0ms, false, 0},                      // status_burst: Doors (Extra)
    {0, true, 0ms, false, 0},                      // cut_twice_bare: CutAddresses (Extra)
    {0, true, 0ms, false, 0},                      // cut_twice_status: CutAddresses (Extra)
    {0, true, 0ms, false, 0},                      // cut_twice10_bare: CutAddresses (Extra)
    {0, true, 0ms, false, 0},                      // cut_twice10_status: CutAddresses (Extra)
    {0, true, 0ms, false, 0},                      // slow_household_bare: SlowHousehold (Extra)
    {0, true, 0ms, false, 0},                      // slow_household_status: SlowHousehold (Extra)
    {0, true, 0ms, false, kFloodsSeconds},         // cut_twice_floods_bare: CutAddresses (Extra)
    {0, true, 0ms, false, kFloodsSeconds},         // cut_twice_floods_status: CutAddresses (Extra)
    {0, true, 0ms, false, 0},                      // cut_twice_burst: CutAddresses (Extra)
};

// The rows of leaves together.
bool together_row(Kind kind) {
  return kind == Kind::costly_together || kind == Kind::costly_together62 || kind == Kind::quiet_together ||
         kind == Kind::full_leavers;
}
// The rows of leaves together whose leavers connect from two addresses in
// turn, under a name for each.
bool two_turns(Kind kind) { return kind == Kind::costly_together62 || kind == Kind::full_leavers; }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}
double max_of(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }
// The value at fraction q (0..1) of the sorted values; -1 for none.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

// Stops the server; warnings and server_exit.
void stop_server(benchmark::UserCounters& c, load_server::Proc& proc) {
  proc.stop();
  c["warnings"] = play_client::report_warnings(proc.seen);
  c["server_exit"] = proc.exit_code;
}

void send_position(play_client::Conn& c, double x, double y, double z) {
  mc_encode::Vals v;
  mc_encode::vals_f64(v, "x", x);
  mc_encode::vals_f64(v, "y", y);
  mc_encode::vals_f64(v, "z", z);
  mc_encode::vals_f32(v, "yaw", 270.0f);
  mc_encode::vals_f32(v, "pitch", 30.0f);
  mc_encode::vals_bool(v, "onGround", true);
  c.send(SemId::play_toServer_position_look, v);
}

// Walks, breaks blocks, and keeps what the benchmark reports of him.
class Honest : public play_client::Conn {
 public:
  Honest(const Packets& pk, int port, Ground ground)
      : Conn(pk, "Honest", port),
        ground_(ground),
        centre_{static_cast<int32_t>(std::floor(ground.x)) >> 4, static_cast<int32_t>(std::floor(ground.z)) >> 4},
        x_(ground.x) {}

  bool view_whole() const { return held_.whole(centre_, kView); }

  void start_walk(Clock::time_point now) {
    walking_ = true;
    walk_from_ = next_move_ = now;
    next_dig_ = now + kDigEvery / 2;
    gaps_.reset();
  }

  // Moves and breaks when due; no break from `last_dig` on.
  void step(Clock::time_point now, Clock::time_point last_dig) {
    if (!walking_ || gone()) return;
    if (now >= next_move_) {
      move(now);
      next_move_ += kTick;
    }
    if (now >= next_dig_ && now < last_dig) {
      dig(now);
      next_dig_ += kDigEvery;
    }
  }

  void count(benchmark::UserCounters& c, Clock::time_point end) const {
    c["time_gap_ms_max"] = gaps_.max_ms_until(end);
    c["ack_ms_p50"] = median(ack_ms_);
    c["ack_ms_p99"] = percentile(ack_ms_, 0.99);
    c["ack_ms_max"] = max_of(ack_ms_);
    c["acks_lost"] = static_cast<double>(sent_at_.size());
    std::vector<double> steps;
    for (const Step& s : steps_) {
      if (end - s.from < kStepTarget) continue;
      steps.push_back(s.ms >= 0 ? s.ms : ms_between(s.from, end));
    }
    c["view_steps"] = static_cast<double>(steps.size());
    c["view_steps_late"] =
        static_cast<double>(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > kStepTargetMs; }));
    c["view_step_ms_p50"] = median(steps);
    c["view_step_ms_max"] = max_of(steps);
    c["view_missing_end"] = held_.missing(centre_, kView);
    c["view_core_missing_end"] = held_.missing(centre_, kCore);
    c["honest_kicked"] = kicked() || gone() ? 1 : 0;
  }
  const play_client::TickRate& ticks() const { return ticks_; }

 private:
  // A column border crossed: `ms` from `from` to a whole view, -1 while open.
  struct Step {
    play_client::Held::Column centre;
    Clock::time_point from;
    double ms = -1;
  };

  void on_play(int32_t id, std::string_view body) override {
    const Clock::time_point now = Clock::now();
    if (held_.on_play(pk_, id, body)) {
      close_steps(now);
    } else if (id == pk_.id(SemId::play_toClient_acknowledge_player_digging)) {
      const int seq = std::atoi(play_client::value_of(play_client::decode(pk_, id, body), "sequenceId").c_str());
      auto it = sent_at_.find(seq);
      if (it == sent_at_.end()) return;
      ack_ms_.push_back(ms_between(it->second, now));
      sent_at_.erase(it);
    } else if (gaps_.on_play(pk_, id, now)) {
      ticks_.on_play(pk_, id, body, now);
    }
  }

  void move(Clock::time_point now) {
    x_ = ground_.x + kWalkSpeed * std::chrono::duration<double>(now - walk_from_).count();
    send_position(*this, x_, ground_.y, ground_.z);
    const int32_t cx = static_cast<int32_t>(std::floor(x_)) >> 4;
    if (cx == centre_.first) return;
    centre_.first = cx;
    steps_.push_back({centre_, now});
    close_steps(now);
  }

  // The view around the newest centre whole: every open step is served.
  void close_steps(Clock::time_point now) {
    if (open_ == steps_.size() || !held_.whole(steps_.back().centre, kView)) return;
    for (; open_ < steps_.size(); ++open_) steps_[open_].ms = ms_between(steps_[open_].from, now);
  }

  void dig(Clock::time_point now) {
    const int32_t side = sequence_ % 2 == 0 ? -kDigAside : kDigAside;
    mc_encode::Vals v;
    mc_encode::vals_i64(v, "status", 0);  // creative breaks at the first click
    mc_encode::vals_i64(v, "location.x", static_cast<int32_t>(std::floor(x_)));
    mc_encode::vals_i64(v, "location.z", static_cast<int32_t>(std::floor(ground_.z)) + side);
    mc_encode::vals_i64(v, "location.y", ground_.grass_y);
    mc_encode::vals_i64(v, "face", 1);
    mc_encode::vals_i64(v, "sequence", ++sequence_);
    sent_at_[sequence_] = now;
    send(SemId::play_toServer_block_dig, v);
  }

  Ground ground_;
  play_client::Held held_;
  play_client::TimeGaps gaps_;
  play_client::TickRate ticks_;
  play_client::Held::Column centre_;
  std::vector<Step> steps_;
  size_t open_ = 0;  // steps before this one are whole
  bool walking_ = false;
  Clock::time_point walk_from_, next_move_, next_dig_;
  double x_;
  int32_t sequence_ = 0;
  std::map<int32_t, Clock::time_point> sent_at_;  // not yet acknowledged
  std::vector<double> ack_ms_;
};

// The name of attacker `index` (a churner's file is written for it).
std::string attacker_name(int index) { return "Attacker" + std::to_string(index); }

// A hostile player: acts once in the world, until its round is over.
class Attacker : public play_client::Conn {
 public:
  Attacker(const Packets& pk, int index, int port) : Attacker(pk, attacker_name(index), port) {}
  Attacker(const Packets& pk, std::string name, int port) : Conn(pk, std::move(name), port) {}
  // Called on every pass once the first teleport is confirmed.
  virtual void act(Clock::time_point now) = 0;
  // Called on every pass before that.
  virtual void waiting(Clock::time_point) {}
  // The connection got as far as the game.
  virtual bool in_game() const { return confirmed(); }
  // The attacker ended the connection because he was made to wait.
  virtual bool hung_up() const { return false; }
  // The next connection opens at once, not kReconnectPause later.
  virtual bool at_once() const { return hung_up(); }
  // The server ended the connection (the attacker did not).
  virtual bool dropped() const { return gone() || kicked(); }
  // The attacker waits for his row's beat (Together) to end the connection.
  virtual bool ready() const { return false; }
  // This connection is done with: the next one takes its place.
  virtual bool over(Clock::time_point) const { return dropped(); }
  // Done with, it stays open and read beside the next one (Crowd::aside)
  // until let_go.
  virtual bool kept_aside() const { return false; }
  virtual bool let_go(Clock::time_point) const { return true; }
  // What the row times of this connection, in ms (large_pace: from his last
  // action to the last answer it owed; costly_leavers: from his connect to
  // his join); -1 for none.
  virtual double timed_ms() const { return -1; }
  int64_t sent() const { return sent_; }

 protected:
  int64_t sent_ = 0;
};

class HalfCloser : public Attacker {
 public:
  HalfCloser(const Packets& pk, int index, int port) : Attacker(pk, index, port), malformed_(index % 2 == 1) {
    set_link({kTinyReceiveBuffer, kInternetSegment});
    mc_encode::Vals v;
    mc_encode::vals_i64(v, "status", 0);
    mc_encode::vals_i64(v, "location.x", sv_flat::kSpawnX);
    mc_encode::vals_i64(v, "location.z", sv_flat::kSpawnZ);
    mc_encode::vals_i64(v, "location.y", kOutOfReachY);
    mc_encode::vals_i64(v, "face", 1);
    mc_encode::vals_i64(v, "sequence", 1);
    dig_ = play_client::encode(pk, SemId::play_toServer_block_dig, v);
  }
  void act(Clock::time_point now) override {
    if (reading()) {
      stop_reading();
      deaf_at_ = now;
    }
    if (ended_) return;
    if (now - deaf_at_ < kAskFor) {
      if (now < next_ask_) return;
      for (int i = 0; i < kAsksPerTick; ++i) queue(pk_.id(SemId::play_toServer_block_dig), dig_);
      flush();
      next_ask_ = std::max(next_ask_ + kTick, now - kTick);
    } else if (queued() == 0 && now - deaf_at_ >= kDeafFor) {
      end(now);
    }
  }
  bool dropped() const override { return !ended_ && Attacker::dropped(); }
  bool over(Clock::time_point now) const override { return ended_ ? now - ended_at_ >= kHoldFor : dropped(); }

 private:
  void end(Clock::time_point now) {
    if (malformed_) {
      queue_raw(std::string_view("\0", 1));  // a frame length of 0
      flush();
    } else {
      half_close();
    }
    ended_ = true;
    ended_at_ = now;
    ++sent_;
  }

  bool malformed_, ended_ = false;
  std::string dig_;
  Clock::time_point deaf_at_, ended_at_, next_ask_{};
};

// Sends one prebuilt frame over and over: as fast as the socket takes it
// (every 0 ms), or one every `every`.
class Repeater : public Attacker {
 public:
  Repeater(const Packets& pk, int index, int port, const std::string& frame, Clock::duration every)
      : Attacker(pk, index, port), frame_(frame), every_(every) {}
  void act(Clock::time_point now) override {
    if (every_ == Clock::duration::zero()) {
      for (; queued() < kFloodQueue; ++sent_) queue_raw(frame_);
    } else if (now >= next_) {
      queue_raw(frame_);
      ++sent_;
      next_ = std::max(next_ + every_, now - every_);
    }
    flush();
  }

 private:
  const std::string& frame_;
  Clock::duration every_;
  Clock::time_point next_{};
};

class Jumper : public Attacker {
 public:
  Jumper(const Packets& pk, int index, int port)
      : Attacker(pk, index, port), runs_(index % 2 == 1), line_x_(kRunLineX + kRunLineStep * index), rng_(index) {}
  void act(Clock::time_point now) override {
    if (now < next_) return;
    std::uniform_real_distribution<double> anywhere(-kJumpRange, kJumpRange);
    const double x = runs_ ? line_x_ : anywhere(rng_);
    const double z = runs_ ? kRunPerMove * static_cast<double>(sent_) : anywhere(rng_);
    send_position(*this, x, sv_flat::kSpawnY, z);
    ++sent_;
    next_ = std::max(next_ + kTick, now - kTick);
  }

 private:
  bool runs_;
  double line_x_;
  std::mt19937 rng_;
  Clock::time_point next_{};
};

// Leaves as soon as he is in (his first teleport confirmed): the join has
// read his file, the leave writes it.
class Churner : public Attacker {
 public:
  using Attacker::Attacker;
  void act(Clock::time_point) override {
    if (left_) return;
    close_now();
    left_ = true;
    ++sent_;
  }
  bool dropped() const override { return !left_ && Attacker::dropped(); }
  bool over(Clock::time_point) const override { return left_ || dropped(); }

 private:
  bool left_ = false;
};

// A player who only stays in the game.
class Sitter : public Attacker {
 public:
  using Attacker::Attacker;
  void act(Clock::time_point) override {}
};

// The frames the repeating attackers send, built once per run.
struct Frames {
  std::string inflater, creative_tag;
  std::string fills[kHotbarSlots];  // clickers: a stone with the largest incompressible tag, per hotbar slot
  std::string main_fills[kMainSlots];  // clickers36: the same, per main inventory slot 9-35
  std::string click;  // a window_click body, of packet click_id
  int32_t click_id = -1;
  std::string dense[kHotbarSlots];    // a stone with the densest tag a slot takes, per hotbar slot
  std::string entries[kHotbarSlots];  // a stone with a tag of one-entry compounds, per hotbar slot
  std::string arrays[kHotbarSlots];   // the same with a tag of empty int arrays
  std::string lists[kHotbarSlots];    // the same with a tag of lists each holding one empty list
  std::string unkept[kHotbarSlots];   // a stone with the one-entry compounds' tag, per main slot 9-17
  std::string chat;  // a chat line as long as they go, a body of packet chat_id
  int32_t chat_id = -1;
  std::string large[kKeptSlots];  // a stone with a 32 KiB tag of random bytes, per window slot 5-45
  std::string large_tag;          // such a tag (its root's head, entries and end), for sets of any count
};

// Fills his hotbar slot by slot, then clicks every tick. With `main`, his
// main inventory after it, one set every kPacedFill (36 sets and their
// answers at once would keep him behind his budget long enough to be
// disconnected), and clicks once every set is sent.
constexpr auto kPacedFill = 2 * kTick;
class Clicker : public Attacker {
 public:
  Clicker(const Packets& pk, int index, int port, const Frames& frames, bool main)
      : Attacker(pk, index, port), frames_(frames), main_(main) {}
  void act(Clock::time_point now) override {
    const int fills = kHotbarSlots + (main_ ? kMainSlots : 0);
    if (!main_ && filled_ == 0) {
      for (const std::string& fill : frames_.fills) queue_raw(fill);
      filled_ = kHotbarSlots;
      next_ = now;
    } else if (filled_ < fills) {
      if (now >= next_) {
        queue_raw(filled_ < kHotbarSlots ? frames_.fills[filled_] : frames_.main_fills[filled_ - kHotbarSlots]);
        ++filled_;
        next_ = now + kPacedFill;
      }
    }
    if (filled_ == fills && now >= next_) {
      queue(frames_.click_id, frames_.click);
      ++sent_;
      next_ = std::max(next_ + kTick, now - kTick);
    }
    flush();
  }

 private:
  const Frames& frames_;
  bool main_;
  int filled_ = 0;  // fill sets sent
  Clock::time_point next_{};
};

// Once in, sends `sets` sets of the densest tag (hotbar slot after hotbar
// slot) and ends the connection as soon as they are written: closes it
// (a leave: the join read his file, the leave writes it) or resets it.
class DenseBurster : public Attacker {
 public:
  DenseBurster(const Packets& pk, int index, int port, const Frames& frames, int sets, bool reset)
      : Attacker(pk, index, port), frames_(frames), sets_(sets), reset_(reset) {}
  void act(Clock::time_point) override {
    if (ended_) return;
    if (!queued_) {
      for (int k = 0; k < sets_; ++k) queue_raw(frames_.dense[k % kHotbarSlots]);
      queued_ = true;
    }
    flush();
    if (queued() != 0) return;
    if (reset_) reset_now();
    else close_now();
    ended_ = true;
    ++sent_;
  }
  bool dropped() const override { return !ended_ && Attacker::dropped(); }
  bool over(Clock::time_point) const override { return ended_ || dropped(); }

 private:
  const Frames& frames_;
  int sets_;
  bool reset_, queued_ = false, ended_ = false;
};

// Sets the next hotbar slot to a stone with one of the tags every
// kDenseSetEvery.
class DenseSetter : public Attacker {
 public:
  DenseSetter(const Packets& pk, int index, int port, const std::string (&sets)[kHotbarSlots],
              Clock::duration every = kDenseSetEvery)
      : Attacker(pk, index, port), sets_(sets), every_(every) {}
  void act(Clock::time_point now) override {
    if (now >= next_) {
      queue_raw(sets_[sent_ % kHotbarSlots]);
      ++sent_;
      next_ = std::max(next_ + every_, now - every_);
    }
    flush();
  }

 private:
  const std::string (&sets_)[kHotbarSlots];
  Clock::duration every_;
  Clock::time_point next_{};
};

// From an address of its own, once in, sends kBurstSets sets of the
// densest tag and kBurstChats chat lines (about 1 MiB) and resets the
// connection as soon as they are written; with `hangs_up`, also resets it
// whenever made to wait (Login Success came, the join did not follow
// within kMadeToWait).
class Resetter : public Attacker {
 public:
  Resetter(const Packets& pk, std::string name, uint32_t address, int port, const Frames& frames, bool hangs_up)
      : Attacker(pk, std::move(name), port), frames_(frames), hangs_up_(hangs_up) {
    set_source(address);
  }
  void act(Clock::time_point) override {
    if (ended_) return;
    if (!queued_) {
      for (int k = 0; k < kBurstSets; ++k) queue_raw(frames_.dense[k % kHotbarSlots]);
      for (int k = 0; k < kBurstChats; ++k) queue(frames_.chat_id, frames_.chat);
      queued_ = true;
    }
    flush();
    if (queued() != 0) return;
    end();
    ++sent_;
  }
  void waiting(Clock::time_point now) override {
    if (!hangs_up_ || ended_ || in_ || !joined() || now - success_at_ < kMadeToWait) return;
    end();
    hung_ = true;
  }
  bool in_game() const override { return in_; }
  bool hung_up() const override { return hung_; }
  bool dropped() const override { return !ended_ && Attacker::dropped(); }
  bool over(Clock::time_point) const override { return ended_ || dropped(); }

 private:
  void on_joined() override { success_at_ = Clock::now(); }
  void on_play(int32_t id, std::string_view) override { in_ = in_ || id == pk_.id(SemId::play_toClient_login); }
  void end() {
    reset_now();
    ended_ = true;
  }

  const Frames& frames_;
  bool hangs_up_, queued_ = false, ended_ = false, in_ = false, hung_ = false;
  Clock::time_point success_at_{};
};

// From the next of his addresses each time, resets the connection as soon
// as he is in (the join packet) or made to wait (Login Success came, the
// join did not follow within kMadeToWait), and connects again at once.
class AddressCycler : public Attacker {
 public:
  AddressCycler(const Packets& pk, int index, uint32_t address, int port) : Attacker(pk, index, port) {
    set_source(address);
  }
  void act(Clock::time_point) override { end(); }
  void waiting(Clock::time_point now) override {
    if (ended_ || in_ || !joined() || now - success_at_ < kMadeToWait) return;
    end();
    hung_ = true;
  }
  bool in_game() const override { return in_; }
  bool hung_up() const override { return hung_; }
  bool at_once() const override { return true; }
  bool dropped() const override { return !ended_ && Attacker::dropped(); }
  bool over(Clock::time_point) const override { return ended_ || dropped(); }

 private:
  void on_joined() override { success_at_ = Clock::now(); }
  void on_play(int32_t id, std::string_view) override {
    if (in_ || id != pk_.id(SemId::play_toClient_login)) return;
    in_ = true;
    end();
  }
  void end() {
    if (ended_) return;
    reset_now();
    ended_ = true;
    ++sent_;
  }

  bool ended_ = false, in_ = false, hung_ = false;
  Clock::time_point success_at_{};
};

// A named root compound holding one list of `n` empty compounds.
std::string tag_list(int32_t n) {
  std::string nbt = {'\x0a', '\0', '\0', '\x09', '\0', '\x01', 'x', '\x0a'};
  for (int shift = 24; shift >= 0; shift -= 8) nbt.push_back(static_cast<char>((n >> shift) & 0xff));
  nbt.append(static_cast<size_t>(n), '\0');  // each compound ends at once
  nbt.push_back('\0');                       // the root's end
  return nbt;
}

// A named root compound {x: [e, e, ...]} of elements of type `et`, each
// the bytes `element`, whose payload is at most kLargestTag long: 10 bytes
// around the list.
std::string list_tag(char et, std::string_view element) {
  const int32_t n = static_cast<int32_t>((kLargestTag - 10) / element.size());
  std::string nbt = {'\x0a', '\0', '\0', '\x09', '\0', '\x01', 'x', et};
  for (int shift = 24; shift >= 0; shift -= 8) nbt.push_back(static_cast<char>((n >> shift) & 0xff));
  for (int32_t i = 0; i < n; ++i) nbt.append(element);
  nbt.push_back('\0');
  return nbt;
}

// The start of a set_creative_slot body for a hotbar slot (the first by
// default) holding a stone, up to its tag; empty when it does not encode.
std::string creative_head(const Packets& pk, int32_t window_slot = kHotbarWindowSlot, int32_t count = 1) {
  mc_encode::Vals v;
  mc_encode::vals_i64(v, "slot", window_slot);
  mc_encode::vals_raw(v, "item.present", "true");
  mc_encode::vals_i64(v, "item.itemId", 1);
  mc_encode::vals_i64(v, "item.itemCount", count);
  mc_encode::vals_raw(v, "item.nbtData", "hex:00");  // no tag: the last byte
  std::string body = play_client::encode(pk, SemId::play_toServer_set_creative_slot, v);
  if (body.empty() || body.back() != '\0') return {};
  body.pop_back();
  return body;
}

// Whether the body reads whole with the server's serverbound schema.
bool reads_back(const Packets& pk, SemId sem, std::string body) {
  bytes::Bytes view;
  view.data = reinterpret_cast<uint8_t*>(body.data());
  view.cap = view.len = body.size();
  textbuf::Buf text;
  const bool ok = mc_schema::walk_values(pk.schema(mc_version::kToServer, pk.id(sem)), view, text) &&
                  view.pos == view.len;
  textbuf::buf_free(text);
  return ok;
}

// False when a frame could not be built, or the creative slot's layout
// does not read back (checked with a list of two, whose text stays small).
bool build_frames(const Packets& pk, Frames& f) {
  const std::string head = creative_head(pk);
  if (head.empty() || !reads_back(pk, SemId::play_toServer_set_creative_slot, head + tag_list(2))) return false;
  f.creative_tag =
      play_client::compressed_frame(pk.id(SemId::play_toServer_set_creative_slot), head + tag_list(kTagCompounds));
  f.inflater = play_client::compressed_frame(kUnknownId, std::string(kInflatedBytes - 1, '\0'));
  std::mt19937 rng(7);
  // Hotbar slots first, then main inventory slots 9-35.
  for (int i = 0; i < kHotbarSlots + kMainSlots; ++i) {
    // A named root holding one byte array "pages" of random bytes, the
    // payload kLargestTag long: 13 bytes of entry and end around it.
    std::string tag = {'\x0a', '\0', '\0', '\x07', '\0', '\x05', 'p', 'a', 'g', 'e', 's'};
    const uint32_t n = static_cast<uint32_t>(kLargestTag - 13);
    for (int shift = 24; shift >= 0; shift -= 8) tag.push_back(static_cast<char>((n >> shift) & 0xff));
    for (uint32_t k = 0; k < n; ++k) tag.push_back(static_cast<char>(rng() & 0xff));
    tag.push_back('\0');
    const bool hotbar = i < kHotbarSlots;
    const std::string head = creative_head(pk, hotbar ? kHotbarWindowSlot + i : kMainWindowSlot + i - kHotbarSlots);
    if (head.empty()) return false;
    std::string& fill = hotbar ? f.fills[i] : f.main_fills[i - kHotbarSlots];
    fill = play_client::compressed_frame(pk.id(SemId::play_toServer_set_creative_slot), head + tag);
  }
  const std::string dense = std::string("\x0a\0\0", 3) + player_files::dense_payload();
  // {"": 0b}: a byte entry with an empty name, 0, end; an empty int array;
  // a list of one element, an empty list.
  const std::string entries = list_tag('\x0a', std::string_view("\x01\0\0\0\0", 5));
  const std::string arrays = list_tag('\x0b', std::string_view("\0\0\0\0", 4));
  const std::string lists = list_tag('\x09', std::string_view("\x09\0\0\0\x01\0\0\0\0\0", 10));
  const int32_t id = pk.id(SemId::play_toServer_set_creative_slot);
  for (int i = 0; i < kHotbarSlots; ++i) {
    const std::string head = creative_head(pk, kHotbarWindowSlot + i);
    const std::string main_head = creative_head(pk, kMainWindowSlot + i);
    if (head.empty() || main_head.empty()) return false;
    f.dense[i] = play_client::compressed_frame(id, head + dense);
    f.entries[i] = play_client::compressed_frame(id, head + entries);
    f.arrays[i] = play_client::compressed_frame(id, head + arrays);
    f.lists[i] = play_client::compressed_frame(id, head + lists);
    f.unkept[i] = play_client::compressed_frame(id, main_head + entries);
  }
  for (int k = 0; k < kKeptSlots; ++k) {
    bytes::Bytes b = bytes::bytes_new();
    nbt::nbt_root_begin(b, "", 0);
    player_files::random_pages(b, 1000 + static_cast<uint32_t>(k));
    nbt::nbt_end(b);
    const std::string tag = player_files::bytes_text(b);
    const std::string head = creative_head(pk, kFirstKeptSlot + k);
    if (head.empty()) return false;
    f.large[k] = play_client::compressed_frame(id, head + tag);
    if (k == 0) f.large_tag = tag;
  }
  f.click = play_client::click_body(pk);
  f.click_id = pk.id(SemId::play_toServer_window_click);
  mc_encode::Vals line = play_client::chat_vals(std::string(kChatLength, 'x'));
  f.chat = play_client::encode(pk, SemId::play_toServer_chat_message, line);
  f.chat_id = pk.id(SemId::play_toServer_chat_message);
  return !f.inflater.empty() && !f.creative_tag.empty() && !f.click.empty() && !f.chat.empty();
}

// The loopback address of resetter `index`.
uint32_t resetter_address(int index) { return kResetterAddresses + static_cast<uint32_t>(index) + 1; }

// The address attacker `index`'s connection number `round` comes from; 0
// for the rows whose attackers connect from their names' own.
uint32_t attacker_source(Kind kind, int index, int64_t round) {
  if (kind == Kind::address_cyclers)
    return kCyclerAddresses + (static_cast<uint32_t>(index) << 8) + static_cast<uint32_t>(round % kAddressesEach) + 1;
  if (kind == Kind::burst_resetters || kind == Kind::wait_hangers || kind == Kind::name_cyclers)
    return resetter_address(index);
  if (kind == Kind::costly_leavers) return kLeaverAddresses + static_cast<uint32_t>(index) + 1;
  if (together_row(kind) && index < kTogetherLeavers) {
    const uint32_t turn = two_turns(kind) ? static_cast<uint32_t>(round % 2) : 0;
    return kTogetherAddresses + (turn << 8) + static_cast<uint32_t>(index) + 1;
  }
  return 0;
}

// Fills the 41 slots he holds with stones whose tags are 32 KiB of random
// bytes (41 sets at once: 1.3 MB, two seconds of his budget), then acts
// every `every`: the actions of `pattern` in turn, 'c' a window click
// (every slot owed again: 1.3 MB of answers), 's' a creative set of the
// next of those slots (its 32 KiB tag again); none from `tail` before the
// run's `end` (a reference: the run's end is set once all are in). Times
// from his last action to the last answer (set_slot) he received: what
// his inventory took to be shown as held.
class PaceSetter : public Attacker {
 public:
  PaceSetter(const Packets& pk, int index, int port, const Frames& frames, std::string pattern,
             Clock::duration every, const Clock::time_point& end, Clock::duration tail)
      : Attacker(pk, index, port), frames_(frames), pattern_(std::move(pattern)), every_(every), end_(end),
        tail_(tail) {}
  void act(Clock::time_point now) override {
    if (!filled_) {
      for (const std::string& fill : frames_.large) queue_raw(fill);
      filled_ = true;
      next_ = now;
    } else if (now >= next_ && now < end_ - tail_) {
      if (pattern_[static_cast<size_t>(sent_) % pattern_.size()] == 'c') {
        queue(frames_.click_id, frames_.click);
      } else {
        queue_raw(frames_.large[sets_++ % kKeptSlots]);
      }
      ++sent_;
      acted_at_ = now;
      next_ = std::max(next_ + every_, now - every_);
    }
    flush();
  }
  double timed_ms() const override {
    return sent_ == 0 ? -1 : std::max(0.0, ms_between(acted_at_, answered_at_));
  }

 private:
  void on_play(int32_t id, std::string_view) override {
    if (id == pk_.id(SemId::play_toClient_set_slot)) answered_at_ = Clock::now();
  }
  const Frames& frames_;
  std::string pattern_;
  Clock::duration every_;
  const Clock::time_point& end_;
  Clock::duration tail_;
  Clock::time_point next_{}, acted_at_{}, answered_at_{};
  bool filled_ = false;
  int sets_ = 0;
};

// A set_slot packet's window slot and the count it shows there (0 for an
// empty slot); false for any other packet.
bool slot_shown(const Packets& pk, int32_t id, std::string_view body, int32_t& slot, int32_t& count) {
  if (id != pk.id(SemId::play_toClient_set_slot)) return false;
  const std::string vals = play_client::decode(pk, id, body);
  slot = std::atoi(play_client::value_of(vals, "slot").c_str());
  count = play_client::value_of(vals, "item.present") == "true"
              ? std::atoi(play_client::value_of(vals, "item.itemCount").c_str())
              : 0;
  return true;
}

// A player who ends his connection by shutting his side (shut: a FIN
// behind what he sent) and holds it until the server has ended it, `hold`
// at most. Times each connection from its connect to his first pass in the
// game (note_in).
class ShutLeaver : public Attacker {
 public:
  ShutLeaver(const Packets& pk, std::string name, int port, Clock::duration hold)
      : Attacker(pk, std::move(name), port), hold_(hold) {}
  bool dropped() const override { return !ended_ && Attacker::dropped(); }
  bool over(Clock::time_point now) const override { return ended_ ? let_go(now) : dropped(); }
  // His side shut: the server has ended the connection, or he held it `hold`.
  bool let_go(Clock::time_point now) const override { return gone() || now - ended_at_ >= hold_; }
  double timed_ms() const override {
    return in_at_ == Clock::time_point{} ? -1 : ms_between(connected_at(), in_at_);
  }

 protected:
  // True at his first pass in the game.
  bool note_in(Clock::time_point now) {
    if (in_at_ != Clock::time_point{}) return false;
    in_at_ = now;
    return true;
  }
  void shut(Clock::time_point now) {
    half_close();
    ended_ = true;
    ended_at_ = now;
    ++sent_;
  }
  bool ended() const { return ended_; }
  Clock::time_point in_at() const { return in_at_; }

 private:
  Clock::duration hold_;
  bool ended_ = false;
  Clock::time_point in_at_{}, ended_at_{};
};

// From an address of his own, once in, sends kLeaverSets sets of the
// densest tag (4 MiB, some 54 MB of work by the budget's measure) and
// closes his side as soon as they are written (a FIN behind them), then
// joins again 200 ms after the server ended the connection (kLeaverHold at
// most). Times each connection from its connect to its join.
class BigLeaver : public ShutLeaver {
 public:
  BigLeaver(const Packets& pk, int index, uint32_t address, int port, const Frames& frames)
      : ShutLeaver(pk, attacker_name(index), port, kLeaverHold), frames_(frames) {
    set_source(address);
  }
  void act(Clock::time_point now) override {
    note_in(now);
    if (ended()) return;
    if (!queued_) {
      for (int k = 0; k < kLeaverSets; ++k) queue_raw(frames_.dense[k % kHotbarSlots]);
      queued_ = true;
    }
    flush();
    if (queued() != 0) return;
    shut(now);
  }

 private:
  const Frames& frames_;
  bool queued_ = false;
};

// What the leavers of a row of leaves together share: the beat they close
// on (every one of them ready, or kBeatWait after the first was), and what
// the honest closer found over his connections.
struct Together {
  Clock::time_point first_ready{};  // of the beat to come; {} while none is ready
  Clock::time_point beat{};         // the last beat
  int32_t closer_count = 0;         // the count his last close left in hotbar slot 0; 0: none yet
  int64_t closer_rounds = 0, closer_checked = 0, closer_lost = 0;
  std::vector<double> closer_join_ms;

  // One pass, in which `ready` of the row's `all` leavers wait for the beat.
  void step(Clock::time_point now, int ready, int all) {
    if (ready == 0) {
      first_ready = {};
      return;
    }
    if (first_ready == Clock::time_point{}) first_ready = now;
    if (ready < all && now - first_ready < kBeatWait) return;
    beat = now;
    first_ready = {};
  }
};

// A leaver of the rows of leaves together: once what he sends is written,
// he waits for the row's beat (ready) and shuts his side at it; he
// connects again at once once the server has ended the connection
// (kTogetherHold at most), or, `quick`, at once after his shut, the old
// connection kept aside until the server ends it (kTogetherHold at most).
// He skims what he is sent (kSkimOver).
class BeatLeaver : public ShutLeaver {
 public:
  BeatLeaver(const Packets& pk, std::string name, int port, const Together& together, bool quick = false)
      : ShutLeaver(pk, std::move(name), port, kTogetherHold), together_(together), quick_(quick) {
    skim_over(kSkimOver);
  }
  bool ready() const override { return ready_at_ != Clock::time_point{} && !ended(); }
  bool at_once() const override { return ended(); }
  bool over(Clock::time_point now) const override { return (quick_ && ended()) || ShutLeaver::over(now); }
  bool kept_aside() const override { return quick_ && ended(); }

 protected:
  // What he sends is written: true once the row's beat has come since.
  bool beat_came(Clock::time_point now) {
    if (ready_at_ == Clock::time_point{}) ready_at_ = now;
    return together_.beat >= ready_at_;
  }

 private:
  const Together& together_;
  bool quick_;
  Clock::time_point ready_at_{};
};

// A leaver of the rows of leaves together from an address of his own (or
// the next of his two in turn, with a name of each): once in, sends `sets`
// sets of hotbar slot 0 with the costliest tag (kTogetherSets: 1 MiB) and
// shuts his side at the next beat, his next login waiting at the server
// for what his address owes (`quick`: BeatLeaver).
class JointLeaver : public BeatLeaver {
 public:
  JointLeaver(const Packets& pk, std::string name, uint32_t address, int port, const Frames& frames, int sets,
              const Together& together, bool quick)
      : BeatLeaver(pk, std::move(name), port, together, quick), frames_(frames), sets_(sets) {
    set_source(address);
  }
  void act(Clock::time_point now) override {
    note_in(now);
    if (ended()) return;
    if (!queued_) {
      for (int k = 0; k < sets_; ++k) queue_raw(frames_.entries[0]);
      queued_ = true;
    }
    flush();
    if (queued() == 0 && beat_came(now)) shut(now);
  }

 private:
  const Frames& frames_;
  int sets_;
  bool queued_ = false;
};

// The honest player of the rows of leaves together, Closer: once in and
// shown his hotbar slot 0 (checked against the count his last close left
// there, which his leave wrote to his file), sets it to the next count (a
// stone without a tag) and shuts his side with the leavers at the beat.
// Notes each join's wait, from his connect, in `together`, not as the
// leavers' (timed_ms).
class JointCloser : public BeatLeaver {
 public:
  JointCloser(const Packets& pk, int port, Together& together)
      : BeatLeaver(pk, "Closer", port, together), together_(together) {}
  void act(Clock::time_point now) override {
    if (note_in(now)) together_.closer_join_ms.push_back(ms_between(connected_at(), now));
    if (ended()) return;
    if (count_ == 0) {
      if (together_.closer_count > 0 && shown_ < 0 && now - in_at() < kCloserSlotWait) return;
      if (together_.closer_count > 0) {
        ++together_.closer_checked;
        together_.closer_lost += shown_ == together_.closer_count ? 0 : 1;
      }
      count_ = together_.closer_count % 63 + 1;  // 1..63
      queue(pk_.id(SemId::play_toServer_set_creative_slot), creative_head(pk_, kHotbarWindowSlot, count_) + '\0');
    }
    flush();
    if (queued() != 0 || !beat_came(now)) return;
    shut(now);
    together_.closer_count = count_;
    ++together_.closer_rounds;
  }
  double timed_ms() const override { return -1; }

 private:
  void on_play(int32_t id, std::string_view body) override {
    int32_t slot = 0, count = 0;
    if (slot_shown(pk_, id, body, slot, count) && slot == kHotbarWindowSlot) shown_ = count;
  }

  Together& together_;
  int32_t count_ = 0, shown_ = -1;
};

// Attacker `index`'s connection number `round` (from 0); `end`, the end of
// the run once it is set, and `together`, what the leavers of a row of
// leaves together share (borrowed: the Crowd's).
std::unique_ptr<Attacker> make_attacker(Kind kind, const Packets& pk, const Frames& frames, int index, int64_t round,
                                        int port, const Clock::time_point& end, Together& together) {
  const uint32_t own = attacker_source(kind, index, round);
  switch (kind) {
    case Kind::costly_together:
    case Kind::costly_together62:
    case Kind::quiet_together:
    case Kind::full_leavers: {
      if (index == kTogetherLeavers) return std::make_unique<JointCloser>(pk, port, together);
      const std::string name = attacker_name(index) + (two_turns(kind) && round % 2 == 1 ? "b" : "");
      const int sets = kind == Kind::quiet_together ? 0 : kTogetherSets;
      return std::make_unique<JointLeaver>(pk, name, own, port, frames, sets, together, kind == Kind::full_leavers);
    }
    case Kind::large_pace:  // click, set every 500 ms; click, click, set every 250 ms
      if (index == 0) return std::make_unique<PaceSetter>(pk, index, port, frames, "cs", 500ms, end, kPaceTail);
      return std::make_unique<PaceSetter>(pk, index, port, frames, "ccs", 250ms, end, kPaceTail);
    case Kind::large_clickers:
      return std::make_unique<PaceSetter>(pk, index, port, frames, "ccs", kTick, end, kAckWait);
    case Kind::costly_leavers: return std::make_unique<BigLeaver>(pk, index, own, port, frames);
    case Kind::address_cyclers: return std::make_unique<AddressCycler>(pk, index, own, port);
    case Kind::burst_resetters: return std::make_unique<Resetter>(pk, attacker_name(index), own, port, frames, false);
    case Kind::wait_hangers: return std::make_unique<Resetter>(pk, attacker_name(index), own, port, frames, true);
    case Kind::name_cyclers: {
      std::string name = attacker_name(index) + "n" + std::to_string(round % kCyclerNames);
      return std::make_unique<Resetter>(pk, std::move(name), own, port, frames, false);
    }
    case Kind::half_closers: return std::make_unique<HalfCloser>(pk, index, port);
    case Kind::inflaters: return std::make_unique<Repeater>(pk, index, port, frames.inflater, Clock::duration::zero());
    case Kind::jumpers: return std::make_unique<Jumper>(pk, index, port);
    case Kind::creative_nbt: return std::make_unique<Repeater>(pk, index, port, frames.creative_tag, kTagEvery);
    case Kind::clickers: return std::make_unique<Clicker>(pk, index, port, frames, false);
    case Kind::clickers36: return std::make_unique<Clicker>(pk, index, port, frames, true);
    case Kind::churners:
    case Kind::crowd_churners:
    case Kind::inflating_churner: return std::make_unique<Churner>(pk, index, port);
    case Kind::dense_churners: return std::make_unique<DenseBurster>(pk, index, port, frames, kHotbarSlots, false);
    case Kind::dense_setters: return std::make_unique<DenseSetter>(pk, index, port, frames.dense);
    case Kind::entry_setters: return std::make_unique<DenseSetter>(pk, index, port, frames.entries);
    case Kind::array_setters: return std::make_unique<DenseSetter>(pk, index, port, frames.arrays);
    case Kind::list_setters: return std::make_unique<DenseSetter>(pk, index, port, frames.lists);
    case Kind::unkept_setters: return std::make_unique<DenseSetter>(pk, index, port, frames.unkept, kTick);
    case Kind::dense_resetters: return std::make_unique<DenseBurster>(pk, index, port, frames, kDenseBurst, true);
    case Kind::doors_4_full:
    case Kind::doors_16_full:
    case Kind::burst_16_full:
    case Kind::busy_slow: return std::make_unique<Sitter>(pk, index, port);
    case Kind::none:
    case Kind::stall:
    case Kind::door_flood:
    case Kind::file_saves:
    case Kind::impostor:
    case Kind::impostors20:
    case Kind::friends_cycling:
    case Kind::friends_together:
    case Kind::big_frames:
    case Kind::doors_40:
    case Kind::doors_64_pinged:
    case Kind::doors_128_pinged:
    case Kind::household_128:
    case Kind::bare_newcomers:
    case Kind::bare_household:
    case Kind::household_40:
    case Kind::status_repeat:
    case Kind::status_ping_repeat:
    case Kind::stall_friends:
    case Kind::set_leavers:
    case Kind::status_newcomers:
    case Kind::status_newcomers512:
    case Kind::bare256_newcomers:
    case Kind::fresh_idle:
    case Kind::fresh_login:
    case Kind::fresh_status:
    case Kind::status_burst:
    case Kind::cut_twice_bare:
    case Kind::cut_twice_status:
    case Kind::cut_twice10_bare:
    case Kind::cut_twice10_status:
    case Kind::slow_household_bare:
    case Kind::slow_household_status:
    case Kind::cut_twice_floods_bare:
    case Kind::cut_twice_floods_status:
    case Kind::cut_twice_burst: break;
  }
  return nullptr;
}

std::string component_text(std::string_view component);

// The attackers' slots: each holds a connection or waits to open the next.
// A connection done with that is kept aside (Attacker::kept_aside) stays
// open and read beside its slot's next one until it may be let go.
struct Crowd {
  Kind kind;
  const Packets& pk;
  const Frames& frames;
  int port;
  std::vector<std::unique_ptr<Attacker>> slots;
  std::vector<std::unique_ptr<Attacker>> aside;
  std::vector<Clock::time_point> next_open;
  std::vector<int64_t> rounds;  // connections each slot opened
  std::vector<uint32_t> sources;  // the address each slot's connection comes from (0: its name's)
  std::map<uint32_t, int64_t> joins_from;  // joins by address, for the attackers with addresses of their own
  int64_t connections = 0, dropped = 0, sent = 0, joins = 0, hangups = 0;
  int64_t told_full = 0;  // logins refused with sv_login::kFull
  std::set<std::string> kicks;
  std::vector<double> timed;   // each retired connection's timed_ms, when it has one
  Clock::time_point end = Clock::now() + 24h;  // the run's end, once it is known
  Together together;           // the rows of leaves together: their beat, the closer's record

  Crowd(Kind k, const Packets& p, const Frames& f, int prt, int n)
      : kind(k),
        pk(p),
        frames(f),
        port(prt),
        slots(static_cast<size_t>(n)),
        next_open(static_cast<size_t>(n)),
        rounds(static_cast<size_t>(n)),
        sources(static_cast<size_t>(n)) {}

  void open(size_t i) {
    sources[i] = attacker_source(kind, static_cast<int>(i), rounds[i]);
    auto a = make_attacker(kind, pk, frames, static_cast<int>(i), rounds[i]++, port, end, together);
    if (!a->start()) {
      next_open[i] = Clock::now() + kReconnectPause;
      return;
    }
    ++connections;
    slots[i] = std::move(a);
  }
  void retire(size_t i, Clock::time_point now) {
    Attacker& a = *slots[i];
    dropped += a.dropped() ? 1 : 0;
    sent += a.sent();
    joins += a.in_game() ? 1 : 0;
    if (a.in_game() && sources[i] != 0) ++joins_from[sources[i]];
    hangups += a.hung_up() ? 1 : 0;
    if (a.timed_ms() >= 0) timed.push_back(a.timed_ms());
    if (!a.kick_reason().empty() && kicks.size() < 3 && kicks.insert(a.kick_reason()).second) {
      std::fprintf(stderr, "attacker kicked: %s\n", a.kick_reason().c_str());
    }
    if (a.kicked() && component_text(a.kick_reason()) == sv_login::kFull) ++told_full;
    // One who hung up to skip a wait comes straight back.
    next_open[i] = a.at_once() ? now : now + kReconnectPause;
    if (a.kept_aside()) aside.push_back(std::move(slots[i]));
    slots[i].reset();
  }
  void step(Clock::time_point now) {
    std::erase_if(aside, [now](const std::unique_ptr<Attacker>& a) { return a->let_go(now); });
    int ready = 0;
    for (const std::unique_ptr<Attacker>& a : slots) ready += a && a->ready() ? 1 : 0;
    together.step(now, ready, static_cast<int>(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] && slots[i]->over(now)) retire(i, now);
      if (!slots[i]) {
        if (now >= next_open[i]) open(i);
      } else if (slots[i]->confirmed()) {
        slots[i]->act(now);
      } else {
        slots[i]->waiting(now);
      }
    }
  }
  void add_to(std::vector<play_client::Conn*>& conns) const {
    for (const std::unique_ptr<Attacker>& a : slots)
      if (a) conns.push_back(a.get());
    for (const std::unique_ptr<Attacker>& a : aside) conns.push_back(a.get());
  }
  bool all_in() const {
    return std::all_of(slots.begin(), slots.end(), [](const std::unique_ptr<Attacker>& a) {
      return a && a->confirmed() && a->columns() >= kViewColumns;
    });
  }
  void finish(Clock::time_point now) {
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i]) retire(i, now);
    aside.clear();
  }
};

// Chats a numbered line every kChatEvery until `last`, and follows the
// echoes of his own lines (the server relays chat to the sender too).
class Chatter : public play_client::Conn {
 public:
  Chatter(const Packets& pk, int port) : Conn(pk, "Chatter", port) {}
  void start_chat(Clock::time_point now, Clock::time_point last) {
    chatting_ = true;
    next_ = now;
    last_ = last;
  }
  void step(Clock::time_point now) {
    if (!chatting_ || gone() || now < next_ || now >= last_) return;
    sent_at_.push_back(now);
    play_client::send_chat(*this, kLine + std::to_string(sent_at_.size() - 1));
    next_ += kChatEvery;
  }
  void count(benchmark::UserCounters& c) const {
    c["chat_stayed"] = kicked() || gone() ? 0 : 1;
    c["chat_sent"] = static_cast<double>(sent_at_.size());
    c["chat_answered"] = static_cast<double>(echoed_.size());
    c["chat_in_order"] = in_order_ ? 1 : 0;
    c["chat_ms_max"] = echoed_.empty() ? -1 : ms_max_;
  }

 private:
  static constexpr const char* kLine = "line ";

  void on_play(int32_t id, std::string_view body) override {
    if (id != pk_.id(SemId::play_toClient_system_chat)) return;
    const Clock::time_point now = Clock::now();
    const std::string text = play_client::decode(pk_, id, body);
    const std::string mine = "<" + name() + "> " + kLine;
    const size_t at = text.find(mine);
    if (at == std::string::npos) return;
    const long n = std::atol(text.c_str() + at + mine.size());
    if (n < 0 || static_cast<size_t>(n) >= sent_at_.size() || !echoed_.insert(n).second) return;
    if (n < highest_) in_order_ = false;  // a later line came back first
    highest_ = std::max(highest_, n);
    ms_max_ = std::max(ms_max_, ms_between(sent_at_[static_cast<size_t>(n)], now));
  }

  bool chatting_ = false, in_order_ = true;
  Clock::time_point next_, last_;
  std::vector<Clock::time_point> sent_at_;  // by line number
  std::set<long> echoed_;
  long highest_ = -1;
  double ms_max_ = 0;
};

// Stops the server process at a planned moment and lets it go on after a
// planned length; one still stopped when the record goes is let go on then.
class Stall {
 public:
  explicit Stall(pid_t pid) : pid_(pid) {}
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;
  ~Stall() { resume(); }
  void plan(Clock::time_point from, Clock::duration length) {
    from_ = from;
    to_ = from + length;
    planned_ = true;
  }
  void step(Clock::time_point now) {
    if (planned_ && now >= from_) {
      planned_ = false;
      stopped_ = ::kill(pid_, SIGSTOP) == 0;
    }
    if (stopped_ && now >= to_) resume();
  }
  void resume() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool planned_ = false, stopped_ = false;
  Clock::time_point from_, to_;
};

// A non-blocking TCP socket to the loopback port from the address (host
// order; 0: the system's choice), its connect begun; -1 when it failed at
// once. Without a port of its own before the connect, a source address
// can open as many connections to the port as it has free ports.
int connect_from(uint32_t address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (address != 0) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a flood connection of the opening writes, as frames (empty for none).
std::string opening_bytes(Opening opening, int port) {
  if (opening == Opening::login) return wire_client::handshake_frame(port, 2);
  if (opening == Opening::status) return wire_client::handshake_frame(port, 1) + std::string("\x01\x00", 2);
  return {};
}

// Lets this process hold as many sockets as its hard limit allows: a flood
// that keeps its connections 20 s holds thousands at once.
void open_files_to_hard_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

// Opens `per_second` idle connections a second from `addresses` addresses
// from `first` on, in turn, `burst` of one address at the same instant,
// and closes each `hold` after opening it; each first writes what its
// opening says (opening_bytes), and then nothing, never reading. A pause
// (pause_between) stops the opening for a while; the connections open
// then are kept their time.
class DoorFlood {
 public:
  DoorFlood(int port, uint32_t first, uint32_t addresses, int per_second, Clock::duration hold = kDoorHold,
            Opening opening = Opening::none, int burst = 1)
      : port_(port), first_(first), addresses_(addresses), per_second_(per_second), hold_(hold), burst_(burst),
        hello_(opening_bytes(opening, port)) {}
  // The flood of a doors row.
  DoorFlood(int port, const DoorsWay& way)
      : DoorFlood(port, way.first, way.addresses, way.per_second, way.hold, way.opening, way.burst) {}
  // Opens nothing from `from` to `to` into the flood (counted from start).
  void pause_between(Clock::duration from, Clock::duration to) {
    pause_from_ = from;
    pause_to_ = to;
  }
  DoorFlood(const DoorFlood&) = delete;
  DoorFlood& operator=(const DoorFlood&) = delete;
  ~DoorFlood() { finish(); }
  void start(Clock::time_point t0) {
    open_files_to_hard_limit();
    t0_ = t0;
    running_ = true;
  }
  void step(Clock::time_point now) {
    if (!running_ || addresses_ == 0) return;
    while (!open_.empty() && now - open_.front().opened >= hold_) {
      end(open_.front().fd);
      open_.pop_front();
    }
    // A connect on loopback is done by the next step: its opening goes then.
    for (Held& h : open_) {
      if (hello_.empty() || h.greeted) continue;
      h.greeted = ::send(h.fd, hello_.data(), hello_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello_.size());
    }
    const Clock::duration since = now - t0_;
    const Clock::duration paused = std::clamp(since, pause_from_, pause_to_) - pause_from_;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - paused).count();
    const int64_t due = ms * per_second_ / 1000 / burst_ * burst_;
    for (int n = 0; tried_ < due && n < kDoorBurstMax; ++n) {
      const int fd = connect_from(first_ + static_cast<uint32_t>(tried_++ / burst_ % addresses_), port_);
      if (fd >= 0) open_.push_back({fd, now});
    }
  }
  void finish() {
    for (const Held& h : open_) end(h.fd);
    open_.clear();
    running_ = false;
  }
  void count(benchmark::UserCounters& c) const {
    c["attack_connections"] = static_cast<double>(made_);
    c["attack_dropped"] = static_cast<double>(dropped_);
    c["attack_sent"] = static_cast<double>(tried_);
  }

 private:
  struct Held {
    int fd;
    Clock::time_point opened;
    bool greeted = false;  // its opening was written
  };

  // Notes whether the connection was ever made, and whether the server
  // ended it, then closes it.
  void end(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    int error = 0;
    socklen_t error_len = sizeof error;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) == 0) {
      const bool made = info.tcpi_state != TCP_SYN_SENT && error != ECONNREFUSED && error != ETIMEDOUT;
      made_ += made ? 1 : 0;
      dropped_ += made && (info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE) ? 1 : 0;
    }
    ::close(fd);
  }

  int port_;
  uint32_t first_, addresses_;
  int per_second_;
  Clock::duration hold_;
  int burst_;
  std::string hello_;  // what each connection writes first
  Clock::duration pause_from_ = 0s, pause_to_ = 0s;
  bool running_ = false;
  Clock::time_point t0_;
  std::deque<Held> open_;  // oldest first
  int64_t tried_ = 0, made_ = 0, dropped_ = 0;
};

// Appends the plain text of a JSON text component's node: a string as it
// is, an object's "text" and then its "extra" parts, an array's parts in
// turn.
void append_text(const json::Doc& d, int32_t node, std::string& out) {
  const uint8_t kind = json::json_kind(d, node);
  if (kind == json::kString) {
    out += json::json_string(d, node);
  } else if (kind == json::kObject) {
    const int32_t text = json::json_get_c(d, node, "text");
    if (json::json_kind(d, text) == json::kString) out += json::json_string(d, text);
    append_text(d, json::json_get_c(d, node, "extra"), out);
  } else if (kind == json::kArray) {
    for (int32_t part = json::json_child(d, node); part >= 0; part = json::json_next(d, part))
      append_text(d, part, out);
  }
}

// The plain text of a JSON text component (a login disconnect's reason);
// the text as it came when it is no JSON.
std::string component_text(std::string_view component) {
  json::Doc d;
  json::json_new(d);
  std::string out;
  const bool ok = json::json_parse_span(d, component).ok;
  if (ok) append_text(d, json::json_root(d), out);
  json::json_free(d);
  return ok ? out : std::string(component);
}

// The player counts of a status response's JSON ("players":{"max":..,
// "online":..}); false when either is missing.
bool players_of(std::string_view status, int64_t& online, int64_t& max) {
  json::Doc d;
  json::json_new(d);
  bool ok = json::json_parse_span(d, status).ok;
  if (ok) {
    const int32_t players = json::json_get_c(d, json::json_root(d), "players");
    const int32_t on = json::json_get_c(d, players, "online"), most = json::json_get_c(d, players, "max");
    ok = json::json_kind(d, on) == json::kNumber && json::json_kind(d, most) == json::kNumber;
    online = json::json_int(d, on);
    max = json::json_int(d, most);
  }
  json::json_free(d);
  return ok;
}

// How a Probe behaves: its silence from the connect to its first bytes,
// how long it waits from those for its answer, the address it connects
// from (0: 127.0.0.1), whether a status answer is followed by a ping that
// the pong must answer, and the prefix of its login name.
struct ProbeWay {
  Clock::duration silence = kProbeSilence;
  Clock::duration wait = kProbeWait;
  uint32_t source = 0;
  bool pong = false;
  const char* name = "Door";
  Clock::duration stay = 0ms;  // a login answered keeps its connection this long (what comes is thrown away)
};

// A client on a slow network (from 127.0.0.1 unless its way says
// otherwise): silent for a while after its connect, then asks for the
// status or logs in; answered when the status response (and the pong,
// when its way asks for one), or Login Success, comes within its wait of
// its bytes; cut when the server ended the connection before that (a
// close, a reset, a refusal or a Login Disconnect). Keeps the status
// response's JSON, and the plain text of a Login Disconnect.
class Probe {
 public:
  Probe(bool login, int index, Clock::time_point at, ProbeWay way = {})
      : login_(login), index_(index), at_(at), way_(way) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() { close(); }
  bool login() const { return login_; }
  bool answered() const { return answered_; }
  bool cut() const { return cut_; }
  bool done() const { return done_; }
  Clock::time_point answered_at() const { return answered_at_; }
  const std::string& status() const { return status_; }
  const std::string& told() const { return told_; }

  void step(Clock::time_point now, int port) {
    if (done_ || now < at_) return;
    if (staying_) return stay(now);
    if (fd_ < 0) {
      fd_ = connect_from(way_.source, port);
      connected_ = now;
      done_ = fd_ < 0;
      out_ = first_bytes(port);
      // Without a silence its bytes go with the connect, as a client's do
      // (a connect still under way takes them at the next step).
      if (done_ || way_.silence > 0ms) return;
    }
    if (now - connected_ < way_.silence) return;
    if (!out_.empty()) {
      const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n > 0) out_.erase(0, static_cast<size_t>(n));
      if (!out_.empty() && n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
        cut_ = true;
        return finish();
      }
      if (!out_.empty() && now - connected_ >= way_.silence + way_.wait) return finish();
      if (!out_.empty()) return;
      sent_ = now;
    }
    char buf[65536];
    bool ended = false;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        continue;
      }
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    take_frames();  // what came before an end still counts
    if (answered_ && answered_at_ == Clock::time_point{}) answered_at_ = now;
    cut_ = cut_ || (ended && !answered_ && !done_);
    if (staying_ && !ended) return;
    if (done_ || ended || now - sent_ >= way_.wait) finish();
  }

 private:
  // The handshake, then the status request or Login Start, as frames.
  std::string first_bytes(int port) const {
    auto frame = [](std::string& out, std::string_view body) {
      std::string inner;
      wire_client::put_varint(inner, 0x00);
      inner.append(body);
      wire_client::put_varint(out, static_cast<int32_t>(inner.size()));
      out += inner;
    };
    std::string hello, out;
    wire_client::put_varint(hello, 763);
    wire_client::put_string(hello, "localhost");
    wire_client::put_u16(hello, static_cast<uint16_t>(port));
    wire_client::put_varint(hello, login_ ? 2 : 1);
    frame(out, hello);
    std::string ask;
    if (login_) {
      wire_client::put_string(ask, way_.name + std::to_string(index_));
      ask.push_back('\0');  // no player UUID
    }
    frame(out, ask);
    return out;
  }
  // The ping that follows a status answer, as a frame.
  static std::string ping_frame() {
    std::string inner;
    wire_client::put_varint(inner, kPingId);
    wire_client::put_i64(inner, 763);
    std::string out;
    wire_client::put_varint(out, static_cast<int32_t>(inner.size()));
    return out + inner;
  }

  // The answer among the whole frames received: a status response, or for
  // a login Set Compression (frames after it carry a data length) and then
  // Login Success; Login Disconnect ends the probe unanswered.
  void take_frames() {
    size_t head = 0;
    while (!done_ && !staying_) {
      wire_client::Reader r{std::string_view(in_).substr(head)};
      const int32_t len = r.varint();
      if (!r.ok || len < 0 || static_cast<size_t>(len) > in_.size() - head - r.pos) break;
      std::string inner = in_.substr(head + r.pos, static_cast<size_t>(len));
      head += r.pos + static_cast<size_t>(len);
      if (threshold_ >= 0) {
        wire_client::Reader fr{inner};
        const int32_t data_len = fr.varint();
        inner.erase(0, fr.pos);
        if (!fr.ok || data_len < 0) {
          done_ = true;
          break;
        }
        if (data_len != 0) {
          std::string out(static_cast<size_t>(data_len), '\0');
          uLongf out_len = static_cast<uLongf>(data_len);
          if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                           reinterpret_cast<const Bytef*>(inner.data()), inner.size()) != Z_OK) {
            done_ = true;
            break;
          }
          inner = out;
        }
      }
      wire_client::Reader ir{inner};
      const int32_t id = ir.varint();
      if (!login_ && id == kStatusAnswer) status_ = ir.string();
      if (login_ && id == play_client::kLoginDisconnect) told_ = component_text(ir.string());
      if (!login_ && way_.pong && id == kStatusAnswer && !pinged_) {
        out_ = ping_frame();  // sent by the next step
        pinged_ = true;
      } else if (!login_) {
        answered_ = id == (pinged_ ? kPingId : kStatusAnswer);
        done_ = true;
      } else if (id == play_client::kLoginCompress) {
        threshold_ = ir.varint();
      } else if (id == play_client::kLoginSuccess || id == play_client::kLoginDisconnect) {
        answered_ = id == play_client::kLoginSuccess;
        cut_ = !answered_;
        staying_ = answered_ && way_.stay > 0ms;
        done_ = !staying_;
      }
    }
    in_.erase(0, head);
  }

  // A login answered, in the game for its way's stay: what the server
  // sends is thrown away unread; then it leaves (closes).
  void stay(Clock::time_point now) {
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
    }
    const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    if (ended || now - answered_at_ >= way_.stay) finish();
  }
  void finish() {
    done_ = true;
    staying_ = false;
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool login_;
  int index_;
  Clock::time_point at_, connected_, sent_, answered_at_{};
  ProbeWay way_;
  int fd_ = -1;
  int threshold_ = -1;
  bool done_ = false, answered_ = false, cut_ = false, pinged_ = false, staying_ = false;
  std::string out_, in_;
  std::string status_, told_;  // the status response's JSON; a Login Disconnect's text
};

// How a client's tries to log in follow each other: each a login Probe of
// `probe`'s way; the first at the time LoginTries is given, each next one
// at least `after` past the end of the last, on the next beat of `every`
// (counted from the first; 0: no beat); with `until_in`, none after the
// one that got in.
struct TryWay {
  ProbeWay probe;
  Clock::duration every = 0ms;
  Clock::duration after = 0ms;
  bool until_in = true;
};

// One client's tries to log in (a login Probe each, under the name of his
// way's prefix and `index`), each kept: when it began and how it ended.
// A try ends answered (in: Login Success), cut (the server ended it
// first), or neither (no answer within its wait).
class LoginTries {
 public:
  struct Try {
    Clock::time_point at, in_at{};  // its start; its Login Success
    bool in = false, cut = false;
    std::string told;  // the text of its Login Disconnect
  };

  LoginTries(int index, Clock::time_point first, TryWay way) : index_(index), first_(first), next_(first), way_(way) {}
  LoginTries(const LoginTries&) = delete;
  LoginTries& operator=(const LoginTries&) = delete;

  // Steps the try under way and, with none, begins the next one once it
  // is due and before `last`. The try that ended in this step, or null.
  const Try* step(Clock::time_point now, int port, Clock::time_point last = Clock::time_point::max()) {
    const Try* ended = nullptr;
    if (probe_) {
      probe_->step(now, port);
      if (!probe_->done()) return nullptr;
      Try& t = tries_.back();
      t.in = probe_->answered();
      t.cut = probe_->cut();
      t.told = probe_->told();
      t.in_at = probe_->answered_at();
      probe_.reset();
      next_ = next_after(now);
      ended = &t;
    }
    if (now < next_ || now >= last || (way_.until_in && in())) return ended;
    tries_.emplace_back();
    tries_.back().at = next_;
    probe_ = std::make_unique<Probe>(true, index_, next_, way_.probe);
    probe_->step(now, port);
    return ended;
  }
  // Ends the try under way, left neither in nor cut.
  void stop() { probe_.reset(); }

  Clock::time_point first() const { return first_; }
  const TryWay& way() const { return way_; }
  const std::vector<Try>& tries() const { return tries_; }
  bool in() const { return !tries_.empty() && tries_.back().in; }
  // Tries that ended without getting in (cut or unanswered).
  int failed() const {
    return static_cast<int>(std::count_if(tries_.begin(), tries_.end(), [this](const Try& t) {
      return !t.in && (&t != &tries_.back() || !probe_);
    }));
  }
  int cut() const {
    return static_cast<int>(std::count_if(tries_.begin(), tries_.end(), [](const Try& t) { return t.cut; }));
  }
  // The try that got in first (1: the first); 0 when none did.
  int first_in() const {
    for (size_t i = 0; i < tries_.size(); ++i)
      if (tries_[i].in) return static_cast<int>(i) + 1;
    return 0;
  }

 private:
  Clock::time_point next_after(Clock::time_point ended) const {
    const Clock::time_point at = ended + way_.after;
    if (way_.every <= 0ms) return at;
    const int64_t beats = (at - first_ + way_.every - Clock::duration(1)) / way_.every;
    return std::max(first_ + way_.every * beats, tries_.back().at + way_.every);
  }

  int index_;
  Clock::time_point first_, next_;
  TryWay way_;
  std::unique_ptr<Probe> probe_;  // the try under way
  std::vector<Try> tries_;
};

// The texts clients of a kind were told at their login's end: the first
// three distinct ones go to stderr ("<who> told: ..."), and those saying
// too many connections of the address are logging in are counted.
class ToldTexts {
 public:
  explicit ToldTexts(const char* who) : who_(who) {}
  void note(const std::string& text) {
    too_many_ += text == sv_net::kTooManyLoggingIn ? 1 : 0;
    if (!text.empty() && seen_.size() < 3 && seen_.insert(text).second)
      std::fprintf(stderr, "%s told: %s\n", who_, text.c_str());
  }
  int64_t too_many() const { return too_many_; }

 private:
  const char* who_;
  std::set<std::string> seen_;
  int64_t too_many_ = 0;
};

// Connections from one address that send nothing and are kept until the
// server ends them: each noted ended when its end (a close or a reset) is
// read, with how long it was open.
class Unused {
 public:
  Unused() = default;
  Unused(const Unused&) = delete;
  Unused& operator=(const Unused&) = delete;
  ~Unused() {
    for (const Conn& c : conns_)
      if (c.fd >= 0) ::close(c.fd);
  }
  void open(uint32_t address, int port, int n, Clock::time_point now) {
    for (int k = 0; k < n; ++k) conns_.push_back({connect_from(address, port), now});
  }
  void step(Clock::time_point now) {
    for (Conn& c : conns_) {
      if (c.fd < 0) continue;
      char byte;
      const ssize_t n = ::recv(c.fd, &byte, 1, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) continue;
      if (n > 0) continue;  // the server has nothing to say to one who said nothing; read on
      c.ended_ms = ms_between(c.opened, now);
      ::close(c.fd);
      c.fd = -1;
    }
  }
  // The connections the server ended; whether it ended all; the longest
  // any of those was open (-1 for none).
  int ended() const {
    return static_cast<int>(std::count_if(conns_.begin(), conns_.end(), [](const Conn& c) { return c.ended_ms >= 0; }));
  }
  bool all_ended() const { return ended() == static_cast<int>(conns_.size()); }
  double ended_ms_max() const {
    double most = -1;
    for (const Conn& c : conns_) most = std::max(most, c.ended_ms);
    return most;
  }

 private:
  struct Conn {
    int fd;
    Clock::time_point opened;
    double ended_ms = -1;  // from the connect to the end the server made; -1 while open
  };
  std::vector<Conn> conns_;
};

// What a row runs beside the honest player and the attackers' crowd; the
// base runs nothing.
class Extra {
 public:
  virtual ~Extra() = default;
  // Before the run: connects what joins first; false when it could not.
  virtual bool connect() { return true; }
  virtual void add_to(std::vector<play_client::Conn*>&) {}
  // Whoever joins first is in.
  virtual bool in() const { return true; }
  virtual void begin(Clock::time_point, Clock::time_point) {}
  virtual void step(Clock::time_point) {}
  virtual void finish() {}
  virtual void count(benchmark::UserCounters&) const {}
};

// Chatter, and the stall of the whole server process.
class ChatStall : public Extra {
 public:
  ChatStall(const Packets& pk, int port, pid_t pid) : chatter_(pk, port), stall_(pid) {}
  bool connect() override { return chatter_.start(); }
  void add_to(std::vector<play_client::Conn*>& conns) override { conns.push_back(&chatter_); }
  bool in() const override { return chatter_.confirmed(); }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    chatter_.start_chat(t0, end - kChatTail);
    stall_.plan(t0 + kStallFrom, kStallFor);
  }
  void step(Clock::time_point now) override {
    chatter_.step(now);
    stall_.step(now);
  }
  void finish() override {
    stall_.resume();
    if (!chatter_.kick_reason().empty()) std::fprintf(stderr, "Chatter kicked: %s\n", chatter_.kick_reason().c_str());
  }
  void count(benchmark::UserCounters& c) const override { chatter_.count(c); }

 private:
  Chatter chatter_;
  Stall stall_;
};

// The idle connections from 127.0.0.2 and the probes from 127.0.0.1.
class Door : public Extra {
 public:
  explicit Door(int port) : port_(port), flood_(port, kDoorAddress, 1, kDoorPerSecond) {}
  void begin(Clock::time_point t0, Clock::time_point end) override {
    flood_.start(t0);
    const Clock::duration span = std::max<Clock::duration>(end - t0 - kProbeEndMargin - kProbeFirst, 0s);
    for (int k = 0; k < kProbes; ++k) {
      probes_.push_back(std::make_unique<Probe>(k % 2 == 1, k / 2, t0 + kProbeFirst + span * k / kProbes));
    }
  }
  void step(Clock::time_point now) override {
    flood_.step(now);
    for (const std::unique_ptr<Probe>& p : probes_) p->step(now, port_);
  }
  void finish() override { flood_.finish(); }
  void count(benchmark::UserCounters& c) const override {
    flood_.count(c);
    int logins = 0, status = 0;
    for (const std::unique_ptr<Probe>& p : probes_) (p->login() ? logins : status) += p->answered() ? 1 : 0;
    c["logins_ok"] = logins;
    c["status_ok"] = status;
  }

 private:
  int port_;
  DoorFlood flood_;
  std::vector<std::unique_ptr<Probe>> probes_;
};

// A player who is in once the join packet (play login) arrives.
class Joiner : public play_client::Conn {
 public:
  Joiner(const Packets& pk, std::string name, int port) : Conn(pk, std::move(name), port) {}
  bool in() const { return in_; }
  Clock::time_point in_at() const { return in_at_; }

 private:
  void on_play(int32_t id, std::string_view) override {
    if (in_ || id != pk_.id(SemId::play_toClient_login)) return;
    in_ = true;
    in_at_ = Clock::now();
  }
  bool in_ = false;
  Clock::time_point in_at_;
};

// Players who join one after another while the attack runs, each timed
// from his connect to his join packet, and who leave at once: with fresh
// names (newcomers: no file) or the one name Visitor (his small file read
// and written every time).
class Joiners : public Extra {
 public:
  Joiners(const Packets& pk, int port, bool fresh_names)
      : pk_(pk), port_(port), fresh_(fresh_names), pause_(fresh_names ? kJoinerPause : kRejoinPause) {}
  void add_to(std::vector<play_client::Conn*>& conns) override {
    if (current_) conns.push_back(current_.get());
  }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    next_ = t0 + pause_;
    last_ = end - kJoinerTail;
  }
  void step(Clock::time_point now) override {
    if (current_ && current_->in()) {
      join_ms_.push_back(ms_between(current_->connected_at(), current_->in_at()));
      end_current(now);
    } else if (current_ && (current_->gone() || current_->kicked())) {
      ++closed_;
      end_current(now);
    } else if (!current_ && now >= next_ && now < last_) {
      current_ = std::make_unique<Joiner>(pk_, fresh_ ? "New" + std::to_string(started_) : "Visitor", port_);
      ++started_;
      if (!current_->start()) end_current(now);
    }
  }
  void count(benchmark::UserCounters& c) const override {
    c["join_ms_p50"] = median(join_ms_);
    c["join_ms_max"] = max_of(join_ms_);
    c["joins"] = static_cast<double>(join_ms_.size());
    c["joins_closed"] = static_cast<double>(closed_);
    c["joins_open_end"] = current_ ? 1 : 0;
  }

 private:
  static constexpr auto kJoinerPause = 500ms;
  // Visitor comes back this long after his last join or close: a join
  // within a second of the player's last leave waits for the budget that
  // join and leave cost him (sv_intake), which would be all the row times.
  static constexpr auto kRejoinPause = 1200ms;
  static constexpr auto kJoinerTail = 3s;

  void end_current(Clock::time_point now) {
    current_.reset();
    next_ = now + pause_;
  }

  const Packets& pk_;
  int port_;
  bool fresh_;
  Clock::duration pause_;
  std::unique_ptr<Joiner> current_;
  int64_t started_ = 0, closed_ = 0;
  std::vector<double> join_ms_;
  Clock::time_point next_, last_;
};

// impostor and impostors20: logins under the victims' names from the
// impostor's addresses, each hung up once answered and followed by a login
// as Own, who is in the game (refused as a duplicate); once they are all
// answered, every victim joins from his own address.
class Impostors : public Extra {
 public:
  Impostors(const Packets& pk, int port, int victims, int logins_each, Clock::duration every)
      : pk_(pk), port_(port), every_(every), total_(victims * logins_each), own_(pk, "Own", port) {
    victims_.resize(static_cast<size_t>(victims));
    for (int i = 0; i < victims; ++i) victims_[static_cast<size_t>(i)].name = victims == 1 ? "Vic" : "Vic" + std::to_string(i);
  }
  bool connect() override { return own_.start(); }
  void add_to(std::vector<play_client::Conn*>& conns) override {
    conns.push_back(&own_);
    if (login_) conns.push_back(login_.get());
    for (Victim& v : victims_)
      if (v.conn) conns.push_back(v.conn.get());
  }
  bool in() const override { return own_.confirmed(); }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    from_ = next_ = t0;
    last_ = end - kVictimsTime;
  }
  void step(Clock::time_point now) override {
    if (done_ == Clock::time_point{} && now < last_) return attack(now);
    if (done_ == Clock::time_point{}) {
      login_.reset();  // the impostor stops: his logins were not all answered in time
      done_ = now;
    }
    for (Victim& v : victims_) join(v, now);
  }
  void finish() override { end_ = Clock::now(); }
  void count(benchmark::UserCounters& c) const override {
    std::vector<double> ms;
    int joined = 0;
    for (const Victim& v : victims_) {
      joined += v.in ? 1 : 0;
      if (v.first != Clock::time_point{}) ms.push_back(v.in ? v.ms : ms_between(v.first, end_));
    }
    c["impostor_logins"] = static_cast<double>(answered_);
    c["impostor_s"] = ms_between(from_, done_ == Clock::time_point{} ? end_ : done_) / 1000.0;
    c["victims_joined"] = joined;
    c["victim_join_ms_p50"] = median(ms);
    c["victim_join_ms_max"] = max_of(ms);
    c["victim_closed"] = static_cast<double>(closed_);
  }

 private:
  struct Victim {
    std::string name;
    std::unique_ptr<Joiner> conn;
    Clock::time_point first{}, next{};  // his first connect; when he connects again
    bool in = false;
    double ms = -1;
  };

  // The next login: the impostor's, or Own's after it; each hung up once
  // answered (or given up), the impostor's at most one every `every_`.
  void attack(Clock::time_point now) {
    if (login_) {
      const bool answered = login_->joined() || login_->kicked() || login_->gone();
      if (!answered && now - login_->connected_at() < kImpostorAnswerWait) return;
      login_.reset();
      answered_ += !as_own_ && answered ? 1 : 0;
      sent_ += as_own_ ? 0 : 1;
      as_own_ = !as_own_;
      if (!as_own_ && sent_ == total_) done_ = now;
      return;
    }
    if (!as_own_ && now < next_) return;
    if (as_own_) {
      login_ = std::make_unique<play_client::Conn>(pk_, "Own", port_);
    } else {
      login_ = std::make_unique<play_client::Conn>(pk_, victims_[static_cast<size_t>(sent_) % victims_.size()].name, port_);
      login_->set_source(kImpostorAddresses + static_cast<uint32_t>(sent_ % kImpostorAddressCount) + 1);
      next_ = now + every_;
    }
    if (!login_->start()) login_.reset();
  }

  // The victim connects until he is in, from his own address.
  void join(Victim& v, Clock::time_point now) {
    if (v.in) return;
    if (!v.conn) {
      if (now < v.next) return;
      if (v.first == Clock::time_point{}) v.first = now;
      v.conn = std::make_unique<Joiner>(pk_, v.name, port_);
      if (!v.conn->start()) {
        v.conn.reset();
        v.next = now + kReconnectPause;
      }
    } else if (v.conn->in()) {
      v.in = true;
      v.ms = ms_between(v.first, v.conn->in_at());
      v.conn.reset();
    } else if (v.conn->gone() || v.conn->kicked()) {
      ++closed_;
      v.conn.reset();
      v.next = now + kReconnectPause;
    }
  }

  const Packets& pk_;
  int port_;
  Clock::duration every_;
  int64_t total_, sent_ = 0, answered_ = 0, closed_ = 0;
  play_client::Conn own_;
  std::unique_ptr<play_client::Conn> login_;
  bool as_own_ = false;
  std::vector<Victim> victims_;
  Clock::time_point from_{}, next_{}, done_{}, end_{}, last_{};
};

// friends_cycling and friends_together: friends behind one router, each
// in the game for `stay` and away for `away`, over and over; the first
// connections spread evenly over `spread` (0: all at the same moment).
class Friends : public Extra {
 public:
  Friends(const Packets& pk, int port, int n, Clock::duration stay, Clock::duration away, Clock::duration spread)
      : pk_(pk), port_(port), stay_(stay), away_(away), spread_(spread), friends_(static_cast<size_t>(n)) {}
  void add_to(std::vector<play_client::Conn*>& conns) override {
    for (Friend& f : friends_)
      if (f.conn) conns.push_back(f.conn.get());
  }
  void begin(Clock::time_point t0, Clock::time_point) override {
    const auto n = static_cast<int64_t>(friends_.size());
    for (int64_t i = 0; i < n; ++i) friends_[static_cast<size_t>(i)].next = t0 + spread_ * i / n;
  }
  void step(Clock::time_point now) override {
    for (size_t i = 0; i < friends_.size(); ++i) step_one(friends_[i], static_cast<int>(i), now);
  }
  void count(benchmark::UserCounters& c) const override {
    c["friend_join_ms_p50"] = median(join_ms_);
    c["friend_join_ms_max"] = max_of(join_ms_);
    c["friend_joins"] = static_cast<double>(join_ms_.size());
    c["friend_pushed_out"] = static_cast<double>(pushed_);
    c["first_round_pushed_out"] = static_cast<double>(first_pushed_);
  }

 private:
  struct Friend {
    std::unique_ptr<Joiner> conn;
    Clock::time_point next{}, in_at{};
    int64_t rounds = 0;
  };

  void step_one(Friend& f, int i, Clock::time_point now) {
    if (!f.conn) {
      if (now < f.next) return;
      f.conn = std::make_unique<Joiner>(pk_, "Friend" + std::to_string(i), port_);
      f.conn->set_source(kFriendsAddress);
      f.in_at = Clock::time_point{};
      if (!f.conn->start()) {
        f.conn.reset();
        f.next = now + kReconnectPause;
      }
      return;
    }
    if (f.in_at == Clock::time_point{}) {
      if (f.conn->in()) {
        f.in_at = f.conn->in_at();
        join_ms_.push_back(ms_between(f.conn->connected_at(), f.in_at));
      } else if (f.conn->gone() || f.conn->kicked()) {
        ++pushed_;
        first_pushed_ += f.rounds == 0 ? 1 : 0;
        f.conn.reset();
        f.next = now;  // a real client does not retry; this one does, to go on
      }
      return;
    }
    if (now - f.in_at < stay_ && !f.conn->gone()) return;
    f.conn->close_now();
    f.conn.reset();
    ++f.rounds;
    // Friends together leave together: each comes back `away` after the
    // round's stay, counted from the round's start.
    f.next = now + away_;
  }

  const Packets& pk_;
  int port_;
  Clock::duration stay_, away_, spread_;
  std::vector<Friend> friends_;
  std::vector<double> join_ms_;
  int64_t pushed_ = 0, first_pushed_ = 0;
};

// Raw clients sending 2 MiB frames before login, each from an address of
// its own never used before.
class BigFrames : public Extra {
 public:
  explicit BigFrames(int port) : port_(port) {}
  ~BigFrames() override { finish(); }
  void begin(Clock::time_point t0, Clock::time_point) override {
    t0_ = t0;
    wire_client::put_varint(head_, static_cast<int32_t>(kBigFrame));
    zeros_.assign(1 << 16, '\0');
  }
  void step(Clock::time_point now) override {
    end_ = now;
    for (Client& c : clients_) {
      if (c.fd < 0) open(c);
      if (c.fd >= 0) feed(c);
    }
  }
  void finish() override {
    for (Client& c : clients_) close(c);
  }
  void count(benchmark::UserCounters& c) const override {
    const double s = std::chrono::duration<double>(end_ - t0_).count();
    c["frame_mb_per_s"] = s > 0 ? static_cast<double>(bytes_) / s / 1e6 : 0;
    c["attack_connections"] = static_cast<double>(connections_);
  }

 private:
  struct Client {
    int fd = -1;
    size_t sent = 0;  // of the frame, its prefix included
  };

  void open(Client& c) {
    ++next_address_;
    const uint32_t address = kBigFrameAddresses + (next_address_ / 250 << 8) + next_address_ % 250 + 1;
    c.fd = connect_from(address, port_);
    c.sent = 0;
    connections_ += c.fd >= 0 ? 1 : 0;
  }
  void feed(Client& c) {
    const size_t total = head_.size() + kBigFrame;
    while (c.sent < total) {
      const std::string_view from = c.sent < head_.size() ? std::string_view(head_).substr(c.sent)
                                                           : std::string_view(zeros_).substr(0, std::min(zeros_.size(), total - c.sent));
      const ssize_t n = ::send(c.fd, from.data(), from.size(), MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        bytes_ += n;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) return;
      break;  // ended by the server
    }
    close(c);
  }
  static void close(Client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  int port_;
  std::string head_, zeros_;
  Client clients_[kBigFrameClients];
  uint32_t next_address_ = 0;
  int64_t bytes_ = 0, connections_ = 0;
  Clock::time_point t0_{}, end_{};
};

// file_saves: players whose files are written by their leaves and by the
// saves typed meanwhile, each checking at every rejoin that his first
// hotbar slot holds the count his last leave set.
class Savers : public Extra {
 public:
  static constexpr int kPlayers = 12, kLargeEvery = 4;
  static std::string name(int i) { return "Saver" + std::to_string(i); }
  // Before the start: the large files (the others' are written by their
  // first leave).
  static bool write_files(const std::string& world) {
    for (int i = 0; i < kPlayers; i += kLargeEvery)
      if (player_files::write(world, name(i), player_files::Kind::inflating) == 0) return false;
    return true;
  }

  Savers(const Packets& pk, int port, load_server::Proc& proc) : pk_(pk), port_(port), proc_(proc) {}
  void add_to(std::vector<play_client::Conn*>& conns) override {
    for (Player& p : players_)
      if (p.conn) conns.push_back(p.conn.get());
  }
  void begin(Clock::time_point t0, Clock::time_point) override {
    for (int i = 0; i < kPlayers; ++i) players_[i].next = t0 + kStagger * i;
    next_save_ = t0 + kSaveEvery;
    log_from_ = proc_.seen.size();
  }
  void step(Clock::time_point now) override {
    // The console runs no line while a save is in flight: more than one
    // waiting would only delay the stop.
    if (now >= next_save_ && typed_ - answered() < 2) {
      proc_.line("save-all");
      ++typed_;
      next_save_ = std::max(next_save_ + kSaveEvery, now);
    }
    for (int i = 0; i < kPlayers; ++i) step_one(players_[i], i, now);
  }
  // Everybody leaves, and one more save-all writes every leave: the stop
  // that follows has nothing left to wait for.
  void finish() override {
    for (Player& p : players_) p.conn.reset();
    proc_.line("save-all");
    ++typed_;
    for (const Clock::time_point until = Clock::now() + kLastSaveWait; Clock::now() < until && answered() < typed_;)
      proc_.pump(50);
  }
  void count(benchmark::UserCounters& c) const override {
    c["rejoins"] = static_cast<double>(rejoins_);
    c["rejoins_stale"] = static_cast<double>(stale_);
    c["joins_closed"] = static_cast<double>(closed_);
    c["saves_typed"] = static_cast<double>(typed_);
    c["saves_ok"] = static_cast<double>(ok_);
    c["saves_failed"] = static_cast<double>(failed_);
  }

 private:
  static constexpr Clock::duration kStagger = 125ms, kStay = 1s, kSlotWait = 2s, kSaveEvery = 500ms,
                                   kLastSaveWait = 60s;
  static constexpr int32_t kFirstSlot = 36;  // hotbar slot 0 in the player's window

  // Notes the count of his first hotbar slot as the join sends it.
  class Conn : public play_client::Conn {
   public:
    using play_client::Conn::Conn;
    int32_t first_count = -1;  // -1: not sent
   private:
    void on_play(int32_t id, std::string_view body) override {
      int32_t slot = 0, count = 0;
      if (slot_shown(pk_, id, body, slot, count) && slot == kFirstSlot) first_count = count;
    }
  };
  struct Player {
    std::unique_ptr<Conn> conn;
    Clock::time_point next{}, in_at{};
    int32_t left_with = 0;  // the count his last leave set; 0 before his first
    bool set = false;
  };

  static int64_t occurrences(std::string_view text, std::string_view what) {
    int64_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The answers to save-all so far.
  int64_t answered() {
    const std::string_view log = std::string_view(proc_.seen).substr(std::min(log_from_, proc_.seen.size()));
    ok_ = occurrences(log, "Saved the game");
    failed_ = occurrences(log, "Could not save the game completely");
    return ok_ + failed_;
  }

  void step_one(Player& p, int i, Clock::time_point now) {
    if (!p.conn) {
      if (now < p.next) return;
      p.conn = std::make_unique<Conn>(pk_, name(i), port_);
      p.set = false;
      p.in_at = Clock::time_point{};
      if (!p.conn->start()) end(p, now);
      return;
    }
    if (p.conn->gone() || p.conn->kicked()) {
      closed_ += p.set ? 0 : 1;
      return end(p, now);
    }
    if (!p.conn->confirmed()) return;
    if (p.in_at == Clock::time_point{}) p.in_at = now;
    if (!p.set) {
      // His first slot as the join sent it (it comes right behind the
      // teleport), then a new count of his own in it.
      if (p.left_with > 0 && p.conn->first_count < 0 && now - p.in_at < kSlotWait) return;
      if (p.left_with > 0) {
        ++rejoins_;
        stale_ += p.conn->first_count == p.left_with ? 0 : 1;
      }
      const int32_t count = p.left_with % 63 + 2;  // 2..64, never the last one
      mc_encode::Vals v;
      mc_encode::vals_i64(v, "slot", kFirstSlot);
      mc_encode::vals_raw(v, "item.present", "true");
      mc_encode::vals_i64(v, "item.itemId", 1);  // stone
      mc_encode::vals_i64(v, "item.itemCount", count);
      mc_encode::vals_raw(v, "item.nbtData", "hex:00");
      if (p.conn->send(SemId::play_toServer_set_creative_slot, v)) p.left_with = count;
      p.set = true;
    }
    if (now - p.in_at >= kStay) {
      p.conn->close_now();
      end(p, now);
    }
  }
  void end(Player& p, Clock::time_point now) {
    p.conn.reset();
    p.next = now + kReconnectPause;
  }

  const Packets& pk_;
  int port_;
  load_server::Proc& proc_;
  Player players_[kPlayers];
  Clock::time_point next_save_{};
  size_t log_from_ = 0;
  int64_t typed_ = 0, ok_ = 0, failed_ = 0, rejoins_ = 0, stale_ = 0, closed_ = 0;
};

// set_leavers: players whose files hold 41 stacks tagged with 32 KiB of
// random bytes (player_files::large), each in a loop: he joins; 0, 500 or
// 1,000 ms after his join, or 100 ms after a window click (the round's
// turn), he sets hotbar slot 0 to a new count, such a tag with it (every
// tenth round hotbar slots 0-3: four sets); 20 ms later he ends the
// connection, a close (FIN) and a reset (RST) in turn (four sets are
// always followed by a close: a reset would drop what his kernel has not
// sent), and logs in again at once. Each join's answers must show those
// slots with the counts his last sets gave them (read from the file his
// leave wrote).
class Leavers : public Extra {
 public:
  static constexpr int kPlayers = 6;
  static std::string name(int i) { return "Leaver" + std::to_string(i); }
  // Before the start: every player's file.
  static bool write_files(const std::string& world) {
    for (int i = 0; i < kPlayers; ++i)
      if (player_files::write(world, name(i), player_files::Kind::large) == 0) return false;
    return true;
  }

  Leavers(const Packets& pk, int port) : pk_(pk), port_(port) {
    bytes::Bytes b = bytes::bytes_new();
    nbt::nbt_root_begin(b, "", 0);
    player_files::random_pages(b, 77);
    nbt::nbt_end(b);
    tag_ = player_files::bytes_text(b);
  }
  void add_to(std::vector<play_client::Conn*>& conns) override {
    for (Player& p : players_)
      if (p.conn) conns.push_back(p.conn.get());
  }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    for (int i = 0; i < kPlayers; ++i) players_[i].next = t0 + kStagger * i;
    last_ = end - kTail;
  }
  void step(Clock::time_point now) override {
    for (int i = 0; i < kPlayers; ++i) step_one(players_[i], i, now);
  }
  void finish() override {
    for (Player& p : players_) {
      p.conn.reset();
      p.old.reset();
    }
  }
  void count(benchmark::UserCounters& c) const override {
    c["leave_rounds"] = static_cast<double>(rounds_);
    c["rejoins_checked"] = static_cast<double>(checked_);
    c["sets_lost"] = static_cast<double>(lost_);
    c["rejoins_refused"] = static_cast<double>(refused_);
    c["rejoins_refused_after_four"] = static_cast<double>(refused_four_);
    c["joins_closed"] = static_cast<double>(closed_);
  }

 private:
  static constexpr Clock::duration kStagger = 250ms, kSlotWait = 6s, kCloseAfter = 20ms, kTail = 8s;
  static constexpr int32_t kFirstSlot = 36;  // hotbar slot 0 in the player's window
  static constexpr int kSlotsSet = 4;

  // Notes the counts of hotbar slots 0-3 as the join's answers show them.
  class Conn : public play_client::Conn {
   public:
    using play_client::Conn::Conn;
    int32_t counts[kSlotsSet] = {-1, -1, -1, -1};  // -1: not shown yet
   private:
    void on_play(int32_t id, std::string_view body) override {
      int32_t slot = 0, count = 0;
      if (slot_shown(pk_, id, body, slot, count) && slot >= kFirstSlot && slot < kFirstSlot + kSlotsSet)
        counts[slot - kFirstSlot] = count;
    }
  };
  struct Player {
    std::unique_ptr<Conn> conn, old;  // old: the half-closed connection of a FIN, until the next join
    Clock::time_point next{}, in_at{}, act_at{}, set_at{};
    int32_t left_with[kSlotsSet] = {1, 1, 1, 1};  // the counts his file holds, as he knows them
    int64_t round = 0;
    bool checked = false, clicked = false, set = false, four = false;
  };

  void step_one(Player& p, int i, Clock::time_point now) {
    if (!p.conn) {
      if (now < p.next || now >= last_) return;
      p.conn = std::make_unique<Conn>(pk_, name(i), port_);
      p.in_at = Clock::time_point{};
      p.checked = p.clicked = p.set = false;
      if (!p.conn->start()) end(p, now, kReconnectPause);
      return;
    }
    if (p.conn->gone() || p.conn->kicked()) {
      if (p.conn->kick_reason().find("another location") != std::string::npos) {
        ++refused_;
        refused_four_ += p.four ? 1 : 0;
      } else if (!p.conn->confirmed()) {
        ++closed_;
      }
      return end(p, now, kReconnectPause);
    }
    if (!p.conn->confirmed()) return;
    if (p.in_at == Clock::time_point{}) {
      p.in_at = now;
      p.old.reset();
    }
    if (!p.checked) {
      const bool shown = std::all_of(p.conn->counts, p.conn->counts + kSlotsSet, [](int32_t n) { return n >= 0; });
      if (!shown && now - p.in_at < kSlotWait) return;
      if (p.round > 0) {
        ++checked_;
        for (int k = 0; k < kSlotsSet; ++k) lost_ += p.conn->counts[k] == p.left_with[k] ? 0 : 1;
      }
      p.checked = true;
      // The round's turn: 0, 500 or 1,000 ms after the join, or 100 ms after a click.
      const int turn = static_cast<int>(p.round % 4);
      p.act_at = now + (turn == 3 ? 0ms : turn * 500ms);
      p.clicked = turn != 3;
    }
    if (!p.clicked && now >= p.act_at) {
      p.conn->queue(pk_.id(SemId::play_toServer_window_click), play_client::click_body(pk_));
      p.conn->flush();
      p.clicked = true;
      p.act_at = now + 100ms;
    }
    if (!p.set && p.clicked && now >= p.act_at) {
      p.four = p.round % 10 == 4;  // a close's round
      for (int k = 0; k < (p.four ? kSlotsSet : 1); ++k) {
        const int32_t count = (p.left_with[k] + 1) % 63 + 1;  // 1..63, never the last one
        const std::string head = creative_head(pk_, kFirstSlot + k, count);
        p.conn->queue_raw(play_client::compressed_frame(pk_.id(SemId::play_toServer_set_creative_slot), head + tag_));
        p.left_with[k] = count;
      }
      p.conn->flush();
      p.set = true;
      p.set_at = now;
    }
    if (p.set && now - p.set_at >= kCloseAfter && p.conn->queued() == 0) {
      ++rounds_;
      if (p.round % 2 == 0) {
        p.conn->half_close();  // a FIN behind the sets; held until the next join
        p.old = std::move(p.conn);
      } else {
        p.conn->reset_now();
      }
      ++p.round;
      end(p, now, 0ms);
    }
  }
  void end(Player& p, Clock::time_point now, Clock::duration pause) {
    p.conn.reset();
    p.next = now + pause;
  }

  const Packets& pk_;
  int port_;
  std::string tag_;
  Player players_[kPlayers];
  Clock::time_point last_{};
  int64_t rounds_ = 0, checked_ = 0, lost_ = 0, refused_ = 0, refused_four_ = 0, closed_ = 0;
};

// The loopback address of newcomer `n` (from 0): 127.8.x.y, one each.
uint32_t newcomer_address(size_t n) {
  return kNewcomerAddresses + static_cast<uint32_t>(n / 250 << 8) + static_cast<uint32_t>(n % 250) + 1;
}

// The doors rows (DoorsWay): the flood, and newcomers trying again at once
// whenever the server closes them or Login Success does not come within
// 2 s of their bytes; and server-list pings, each asking for the status and
// then pinging: from 127.0.0.1, or each newcomer's own before his join.
// The first three distinct texts newcomers are told go to stderr.
class Doors : public Extra {
 public:
  Doors(int port, const DoorsWay& way)
      : port_(port),
        way_(way),
        flood_(port, way) {}
  void begin(Clock::time_point t0, Clock::time_point end) override {
    flood_.start(t0);
    next_newcomer_ = next_ping_ = t0 + kDoorsQuiet;
    last_ = end - kDoorsTail;
  }
  void step(Clock::time_point now) override {
    flood_.step(now);
    end_ = now;
    if (now >= next_newcomer_ && now < last_) {
      const size_t n = newcomers_.size();
      ProbeWay way;
      way.silence = way_.silence.of(n);
      way.source = way_.household ? kHouseholdAddress : newcomer_address(n);
      way.name = "New";
      way.stay = way_.play;
      const Clock::time_point at = way_.ping_first ? now + kPingLead : now;
      if (way_.ping_first) ping(now, way.source);
      newcomers_.push_back(std::make_unique<LoginTries>(static_cast<int>(n), at, TryWay{way, 0ms, way_.retry}));
      next_newcomer_ += way_.every;
    }
    if (!way_.ping_first && now >= next_ping_ && now < last_) {
      ping(now, 0);
      next_ping_ += kPingEvery;
    }
    for (const std::unique_ptr<LoginTries>& n : newcomers_)
      if (const LoginTries::Try* t = n->step(now, port_); t != nullptr && !t->in) told_.note(t->told);
    for (const std::unique_ptr<Probe>& p : pings_) p->step(now, port_);
  }
  void finish() override {
    flood_.finish();
    for (const std::unique_ptr<LoginTries>& n : newcomers_) n->stop();
    for (const std::unique_ptr<Probe>& p : pings_) pongs_ += p->answered() ? 1 : 0;
    pings_.clear();
  }
  void count(benchmark::UserCounters& c) const override {
    flood_.count(c);
    const Tally all = tally([](const LoginTries&) { return true; });
    c["newcomers"] = static_cast<double>(all.ms.size());
    c["newcomers_in"] = all.in;
    c["newcomers_first_try"] = all.first;
    c["newcomer_tries_max"] = all.tries_max;
    c["newcomer_in_ms_p50"] = median(all.ms);
    c["newcomer_in_ms_max"] = max_of(all.ms);
    c["pings"] = static_cast<double>(pings_made_);
    c["pings_pong"] = static_cast<double>(pongs_);
    if (way_.by_silence) count_by_silence(c);
  }

 private:
  // What the newcomers of a kind had, those whose first connect came
  // before the end: their times in (from the first connect; one not in
  // counts his time until the end), those in, those in at the first try,
  // the most tries.
  struct Tally {
    std::vector<double> ms;
    int in = 0, first = 0, tries_max = 0;
  };

  template <typename Which>
  Tally tally(Which which) const {
    Tally t;
    for (const std::unique_ptr<LoginTries>& n : newcomers_) {
      if (n->first() > end_) continue;  // his join was still to come
      if (!which(*n)) continue;
      t.in += n->in() ? 1 : 0;
      t.first += n->first_in() == 1 ? 1 : 0;
      t.tries_max = std::max(t.tries_max, n->failed() + 1);
      t.ms.push_back(ms_between(n->first(), n->in() ? n->tries().back().in_at : end_));
    }
    return t;
  }
  // newcomers_<ms>, first_try_<ms> and in_ms_max_<ms> for each silence,
  // and newcomers_told_too_many.
  void count_by_silence(benchmark::UserCounters& c) const {
    for (int k = 0; k < way_.silence.count; ++k) {
      const Clock::duration silence = way_.silence.each[k];
      const Tally t = tally([silence](const LoginTries& n) { return n.way().probe.silence == silence; });
      const std::string ms = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(silence).count());
      c["newcomers_" + ms] = static_cast<double>(t.ms.size());
      c["first_try_" + ms] = t.first;
      c["in_ms_max_" + ms] = max_of(t.ms);
    }
    c["newcomers_told_too_many"] = static_cast<double>(told_.too_many());
  }

  // A server-list ping from `source` (0: 127.0.0.1) starting now.
  void ping(Clock::time_point now, uint32_t source) {
    ProbeWay way;
    way.silence = way_.ping_silence;
    way.pong = true;
    way.source = source;
    pings_.push_back(std::make_unique<Probe>(false, 0, now, way));
    ++pings_made_;
  }

  int port_;
  DoorsWay way_;
  DoorFlood flood_;
  std::vector<std::unique_ptr<LoginTries>> newcomers_;
  std::vector<std::unique_ptr<Probe>> pings_;
  int64_t pings_made_ = 0, pongs_ = 0;
  ToldTexts told_{"newcomer"};  // the texts newcomers were told
  Clock::time_point next_newcomer_{}, next_ping_{}, last_{}, end_{};
};

// Server-list status asks at logins told "The server is full", each
// showing how many were online then: from `source` (0: 127.0.0.1), one at
// each such login but none within `every` of the last (so that they keep
// within the rate the server lets an address connect at).
class FullAsks {
 public:
  FullAsks(uint32_t source, Clock::duration every) : source_(source), every_(every) {}
  void told(Clock::time_point now) {
    if (!asks_.empty() && now - last_ < every_) return;
    last_ = now;
    ProbeWay way;
    way.silence = 0ms;
    way.source = source_;
    asks_.push_back(std::make_unique<Probe>(false, 0, now, way));
  }
  void step(Clock::time_point now, int port) {
    for (const std::unique_ptr<Probe>& p : asks_) p->step(now, port);
  }
  int64_t asks() const { return static_cast<int64_t>(asks_.size()); }
  // The asks whose answer showed fewer online than its max, and the fewest
  // online an answer showed (-1: none answered).
  int64_t below_max() const {
    int64_t n = 0;
    each_answer([&n](int64_t online, int64_t max) { n += online < max ? 1 : 0; });
    return n;
  }
  int64_t online_min() const {
    int64_t fewest = -1;
    each_answer([&fewest](int64_t online, int64_t) { fewest = fewest < 0 ? online : std::min(fewest, online); });
    return fewest;
  }

 private:
  template <class F>
  void each_answer(F f) const {
    for (const std::unique_ptr<Probe>& p : asks_) {
      int64_t online = 0, max = 0;
      if (players_of(p->status(), online, max)) f(online, max);
    }
  }
  uint32_t source_;
  Clock::duration every_;
  Clock::time_point last_{};
  std::vector<std::unique_ptr<Probe>> asks_;
};

// full_leavers: beside the leavers together, a newcomer every
// kArrivalEvery from kDoorsQuiet into the run (none in its last
// kDoorsTail), each from an address of his own (newcomer_address) under a
// fresh name, who leaves as soon as he is in (his join packet) and is not
// tried again. One told "The server is full" asks at once for the
// server-list status from 127.0.0.1, which shows how many were online
// then; so does a leaver's login told so (`leavers_full`: the Crowd's
// count of them, followed), from kLeaverAsksFrom, one each kArrivalEvery
// at most: the leavers' logins are refused by the dozen at once. The first
// three distinct texts newcomers are told go to stderr.
class Arrivals : public Extra {
 public:
  Arrivals(const Packets& pk, int port, const int64_t& leavers_full)
      : pk_(pk),
        port_(port),
        leavers_full_(leavers_full),
        asks_(0, 0ms),
        leaver_asks_(kLeaverAsksFrom, kArrivalEvery) {}
  void add_to(std::vector<play_client::Conn*>& conns) override {
    for (const std::unique_ptr<Joiner>& j : waiting_) conns.push_back(j.get());
  }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    next_ = t0 + kDoorsQuiet;
    last_ = end - kDoorsTail;
    leavers_before_ = leavers_full_;  // the run's refusals only
  }
  void step(Clock::time_point now) override {
    if (now >= next_ && now < last_) {
      arrive();
      next_ += kArrivalEvery;
    }
    for (std::unique_ptr<Joiner>& j : waiting_)
      if (settled(*j, now)) j.reset();
    std::erase(waiting_, nullptr);
    if (leavers_full_ > leavers_seen_ + leavers_before_) leaver_asks_.told(now);
    leavers_seen_ = leavers_full_ - leavers_before_;
    asks_.step(now, port_);
    leaver_asks_.step(now, port_);
  }
  void finish() override { waiting_.clear(); }
  void count(benchmark::UserCounters& c) const override {
    c["newcomers"] = static_cast<double>(arrived_);
    c["newcomers_in"] = static_cast<double>(in_);
    c["newcomers_told_full"] = static_cast<double>(asks_.asks());
    c["told_full_below_max"] = static_cast<double>(asks_.below_max());
    c["told_full_online_min"] = static_cast<double>(asks_.online_min());
    c["newcomers_closed"] = static_cast<double>(closed_);
    c["leavers_told_full"] = static_cast<double>(leavers_seen_);
    c["leavers_full_asks"] = static_cast<double>(leaver_asks_.asks());
    c["leavers_full_below_max"] = static_cast<double>(leaver_asks_.below_max());
    c["leavers_full_online_min"] = static_cast<double>(leaver_asks_.online_min());
  }

 private:
  static constexpr auto kArrivalEvery = 250ms;
  static constexpr uint32_t kLeaverAsksFrom = 0x7f000003;  // 127.0.0.3

  void arrive() {
    auto j = std::make_unique<Joiner>(pk_, "New" + std::to_string(arrived_), port_);
    j->set_source(newcomer_address(static_cast<size_t>(arrived_)));
    ++arrived_;
    if (j->start()) {
      waiting_.push_back(std::move(j));
    } else {
      ++closed_;  // his connection did not get as far as his Login Start
    }
  }
  // Notes how his connection ended, once it has: in (he leaves now), told
  // a text, or closed without one. False while he waits.
  bool settled(const Joiner& j, Clock::time_point now) {
    if (j.in()) {
      ++in_;
      return true;
    }
    if (j.kicked()) {
      told(component_text(j.kick_reason()), now);
      return true;
    }
    if (!j.gone()) return false;
    ++closed_;
    return true;
  }
  // A newcomer was told `text`; one told the server is full asks for the
  // status.
  void told(const std::string& text, Clock::time_point now) {
    if (kicks_.size() < 3 && kicks_.insert(text).second) std::fprintf(stderr, "newcomer told: %s\n", text.c_str());
    if (text == sv_login::kFull) asks_.told(now);
  }

  const Packets& pk_;
  int port_;
  const int64_t& leavers_full_;
  std::vector<std::unique_ptr<Joiner>> waiting_;  // connected, not yet in, told or closed
  FullAsks asks_, leaver_asks_;                   // for the newcomers and the leavers told the server is full
  std::set<std::string> kicks_;
  int64_t arrived_ = 0, in_ = 0, closed_ = 0;
  int64_t leavers_before_ = 0, leavers_seen_ = 0;  // leavers' logins told full before the run, and in it
  Clock::time_point next_{}, last_{};
};

// household_40: kHouseholdPlayers players behind one address
// (kHouseholdAddress), kHouseholdAt into the run, each at the same moment
// pinging (status, then ping) and, once his ping is answered or ended,
// joining and staying in the game; max-players is 32, the honest player
// holding one place. A player whose connection ends with nothing received
// was reset while a place was free when fewer than the places had their
// Login Success within kHouseholdGrace after he saw his end (the server
// closes a connection at once, and writes a login's answer at the end of
// its pass).
class Household : public Extra {
 public:
  Household(const Packets& pk, int port) : pk_(pk), port_(port), players_(kHouseholdPlayers) {}
  void add_to(std::vector<play_client::Conn*>& conns) override {
    for (Player& p : players_)
      if (p.conn && !p.conn->gone() && p.ended_at == Clock::time_point{}) conns.push_back(p.conn.get());
  }
  void begin(Clock::time_point t0, Clock::time_point) override {
    ProbeWay way;
    way.silence = 0ms;
    way.pong = true;
    way.source = kHouseholdAddress;
    for (Player& p : players_) p.ping = std::make_unique<Probe>(false, 0, t0 + kHouseholdAt, way);
  }
  void step(Clock::time_point now) override {
    for (size_t i = 0; i < players_.size(); ++i) {
      Player& p = players_[i];
      if (p.ping) {
        p.ping->step(now, port_);
        if (!p.ping->done()) continue;
        pongs_ += p.ping->answered() ? 1 : 0;
        p.ping.reset();
        p.conn = std::make_unique<Conn>(pk_, "House" + std::to_string(i), port_);
        p.conn->set_source(kHouseholdAddress);
        if (!p.conn->start()) p.ended_at = now;  // closed before it could write its login
        continue;
      }
      if (!p.conn || p.ended_at != Clock::time_point{} || !p.conn->gone() || p.conn->joined()) continue;
      p.ended_at = now;
      if (p.conn->kicked()) std::fprintf(stderr, "House%zu kicked: %s\n", i, p.conn->kick_reason().c_str());
    }
  }
  void count(benchmark::UserCounters& c) const override {
    int in = 0, kicked = 0, reset = 0, reset_free = 0;
    for (const Player& p : players_) {
      in += p.conn && p.conn->joined() ? 1 : 0;
      if (p.ended_at == Clock::time_point{}) continue;
      if (p.conn->kicked()) {
        ++kicked;
        continue;
      }
      ++reset;
      int in_then = 0;
      for (const Player& q : players_)
        in_then += q.conn && q.conn->joined() && q.conn->joined_at <= p.ended_at + kHouseholdGrace ? 1 : 0;
      reset_free += in_then < kPlaces ? 1 : 0;
    }
    c["household"] = kHouseholdPlayers;
    c["household_pongs"] = static_cast<double>(pongs_);
    c["household_in"] = in;
    c["household_places"] = kPlaces;
    c["household_kicked"] = kicked;
    c["household_reset"] = reset;
    c["household_reset_place_free"] = reset_free;
  }

 private:
  static constexpr int kPlaces = 32 - 1;  // max-players, less the honest player's place
  static constexpr auto kHouseholdGrace = 100ms;
  // A player who notes when his Login Success came.
  class Conn : public play_client::Conn {
   public:
    using play_client::Conn::Conn;
    Clock::time_point joined_at{};
   private:
    void on_joined() override { joined_at = Clock::now(); }
  };
  struct Player {
    std::unique_ptr<Probe> ping;
    std::unique_ptr<Conn> conn;
    Clock::time_point ended_at{};  // when he saw his connection end before his Login Success
  };

  const Packets& pk_;
  int port_;
  std::vector<Player> players_;
  int64_t pongs_ = 0;
};

// status_repeat: kAskers connections from kAskerAddress, each writing its
// handshake and then status requests (2 bytes each, kAskAhead at a time)
// as fast as its socket takes them, reading the answers, and opening again
// at once whenever the server closes it. status_ping_repeat (`ping`): each
// connection asks once and, answered, pings, as a server list does, and
// opens again at once once the pong came or the server closed it.
class StatusAskers : public Extra {
 public:
  StatusAskers(int port, bool ping) : port_(port), ping_(ping) {}
  ~StatusAskers() override { finish(); }
  void begin(Clock::time_point, Clock::time_point) override {
    opening_ = wire_client::handshake_frame(port_, 1);
    for (int i = 0; i < kAskAhead; ++i) requests_ += std::string("\x01\x00", 2);  // a status request
    if (ping_) opening_ += requests_.substr(0, 2);
    std::string ping;
    wire_client::put_varint(ping, kPingId);
    wire_client::put_i64(ping, 763);
    wire_client::put_varint(ping_frame_, static_cast<int32_t>(ping.size()));
    ping_frame_ += ping;
    running_ = true;
  }
  void step(Clock::time_point) override {
    if (!running_) return;
    for (Asker& a : askers_)
      for (int k = 0; k < kAskCycles && ask(a); ++k) {
      }
  }
  void finish() override {
    for (Asker& a : askers_) close(a, false);
    running_ = false;
  }
  void count(benchmark::UserCounters& c) const override {
    c["ask_connections"] = static_cast<double>(connections_);
    c["ask_answered_connections"] = static_cast<double>(answered_connections_);
    c["ask_answers"] = static_cast<double>(answers_);
    c["ask_answers_per_connection_max"] = static_cast<double>(most_);
    c["ask_answers_per_answered_connection"] =
        answered_connections_ > 0 ? static_cast<double>(answers_) / static_cast<double>(answered_connections_) : 0;
    c["ask_mb_in"] = static_cast<double>(bytes_in_) / 1e6;
    if (ping_) c["ask_pongs"] = static_cast<double>(pongs_);
  }

 private:
  struct Asker {
    int fd = -1;
    std::string out, in;
    int64_t answers = 0;
    bool ponged = false;
  };

  // One step of an asker; true when its connection ended and the next one
  // was opened (the step may go on with it).
  bool ask(Asker& a) {
    if (a.fd < 0) return open(a);
    // At most kAskSendMax bytes a step: a connection the server holds
    // unread takes megabytes into the socket buffers before it pushes
    // back, and writing them all in one step would keep this thread from
    // the honest player's packets, whose timings it measures.
    for (int64_t sent = 0; sent < kAskSendMax;) {
      if (a.out.empty() && !ping_) a.out = requests_;
      if (a.out.empty()) break;
      const ssize_t n = ::send(a.fd, a.out.data(), a.out.size(), MSG_NOSIGNAL);
      if (n > 0) a.out.erase(0, static_cast<size_t>(n));
      if (n > 0) sent += n;
      if (n > 0 && a.out.empty()) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) return close(a, true);
      break;
    }
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(a.fd, buf, sizeof buf, 0);
      if (n > 0) {
        bytes_in_ += n;
        a.in.append(buf, static_cast<size_t>(n));
        take(a);
        if (a.ponged) return close(a, true);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) return close(a, true);
      return false;
    }
  }
  // Counts the whole status answers received and drops them.
  void take(Asker& a) {
    size_t head = 0;
    for (;;) {
      wire_client::Reader r{std::string_view(a.in).substr(head)};
      const int32_t len = r.varint();
      if (!r.ok || len < 0 || static_cast<size_t>(len) > a.in.size() - head - r.pos) break;
      wire_client::Reader body{std::string_view(a.in).substr(head + r.pos, static_cast<size_t>(len))};
      const int32_t id = body.varint();
      a.answers += id == kStatusAnswer ? 1 : 0;
      if (ping_ && id == kStatusAnswer) a.out += ping_frame_;
      if (ping_ && id == kPingId) {
        a.ponged = true;
        ++pongs_;
      }
      head += r.pos + static_cast<size_t>(len);
    }
    a.in.erase(0, head);
  }
  bool open(Asker& a) {
    a.fd = connect_from(kAskerAddress, port_);
    a.out = opening_;
    a.in.clear();
    a.answers = 0;
    a.ponged = false;
    connections_ += a.fd >= 0 ? 1 : 0;
    return false;
  }
  // Ends the connection, counts it, and opens the next one when `again`.
  bool close(Asker& a, bool again) {
    if (a.fd < 0) return false;
    ::close(a.fd);
    a.fd = -1;
    answers_ += a.answers;
    answered_connections_ += a.answers > 0 ? 1 : 0;
    most_ = std::max(most_, a.answers);
    if (!again) return false;
    open(a);
    return a.fd >= 0;
  }

  int port_;
  bool ping_;
  bool running_ = false;
  std::string opening_, requests_, ping_frame_;
  Asker askers_[kAskers];
  int64_t connections_ = 0, answered_connections_ = 0, answers_ = 0, most_ = 0, bytes_in_ = 0, pongs_ = 0;
};

// stall_friends: every kHeldEvery from kHeldFirst on, the server process
// is stopped for kHeldFor (as the stall row does), and while it is stopped
// kHeldIdle idle connections and then kHeldFriends friends arrive from one
// address (a new one each round), each friend's handshake and Login Start
// written at once; a friend is in when Login Success comes within
// kHeldWait of them, on his one try. The idle connections are closed at
// the round's end.
class HeldDoor : public Extra {
 public:
  HeldDoor(int port, pid_t pid) : port_(port), stall_(pid) {}
  ~HeldDoor() override { finish(); }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    next_ = t0 + kHeldFirst;
    end_ = end;
  }
  void step(Clock::time_point now) override {
    stall_.step(now);
    if (now >= next_ && next_ + kHeldEvery <= end_) {
      close_idle();
      stall_.plan(now, kHeldFor);
      stall_.step(now);
      open_at_ = now + kHeldOpenAt;
      next_ += kHeldEvery;
      ++rounds_;
    }
    if (open_at_ != Clock::time_point{} && now >= open_at_) {
      open_round(now);
      open_at_ = Clock::time_point{};
    }
    for (const std::unique_ptr<Probe>& f : friends_) f->step(now, port_);
  }
  void finish() override {
    stall_.resume();
    close_idle();
  }
  void count(benchmark::UserCounters& c) const override {
    int in = 0;
    for (const std::unique_ptr<Probe>& f : friends_) in += f->answered() ? 1 : 0;
    c["held_rounds"] = rounds_;
    c["held_friends"] = static_cast<double>(friends_.size());
    c["held_friends_in"] = in;
    c["held_idle"] = static_cast<double>(idle_made_);
  }

 private:
  // The round's connections, in the order they connect: the idle ones,
  // then the friends.
  void open_round(Clock::time_point now) {
    const uint32_t address = kHeldAddresses + static_cast<uint32_t>(rounds_ - 1);
    for (int k = 0; k < kHeldIdle + kHeldFriends; ++k) {
      if (k >= kHeldIdle) {
        ProbeWay way;
        way.silence = 0ms;
        way.wait = kHeldWait;
        way.source = address;
        way.name = "Held";
        friends_.push_back(std::make_unique<Probe>(true, static_cast<int>(friends_.size()), now, way));
        friends_.back()->step(now, port_);  // connects now, in this order
      } else {
        const int fd = connect_from(address, port_);
        if (fd >= 0) idle_.push_back(fd);
        idle_made_ += fd >= 0 ? 1 : 0;
      }
    }
  }
  void close_idle() {
    for (int fd : idle_) ::close(fd);
    idle_.clear();
  }

  int port_;
  Stall stall_;
  Clock::time_point next_{}, end_{}, open_at_{};
  int rounds_ = 0;
  std::vector<std::unique_ptr<Probe>> friends_;
  std::vector<int> idle_;
  int64_t idle_made_ = 0;
};

// A flood from fresh addresses (a doors row's flood) and, beside it,
// clients whose tries to log in (LoginTries) the subclass makes and
// counts; none begins in the run's last kTryTail. The first three distinct
// texts the logins were told go to stderr.
class BesideFlood : public Extra {
 public:
  BesideFlood(int port, const DoorsWay& flood) : port_(port), flood_(port, flood) {}
  void begin(Clock::time_point t0, Clock::time_point end) override {
    flood_.start(t0);
    t0_ = t0;
    last_ = end - kTryTail;
  }
  void step(Clock::time_point now) override { flood_.step(now); }
  void finish() override { flood_.finish(); }
  void count(benchmark::UserCounters& c) const override { flood_.count(c); }

 protected:
  void step_tries(LoginTries& tries, Clock::time_point now) {
    if (const LoginTries::Try* t = tries.step(now, port_, last_); t != nullptr && !t->in) told_.note(t->told);
  }
  // A login try's way from the address: silent `silence` after each
  // connect, under the name prefix, answered within kProbeWait.
  static ProbeWay login_way(uint32_t address, Clock::duration silence, const char* name) {
    ProbeWay way;
    way.silence = silence;
    way.source = address;
    way.name = name;
    return way;
  }

  int port_;
  DoorFlood flood_;
  ToldTexts told_{"login"};
  Clock::time_point t0_{}, last_{};
};

// cut_twice, cut_twice10 and cut_twice_floods: beside the flood (paused
// from `pause_from` to `pause_to` into it, when those differ), `n`
// addresses (kCutAddresses on), each opening kOpeningCuts connections
// that send nothing at the flood's start, kept until the server ends them,
// and then, from the first whole second into the flood after it ended
// them all (kOpeningWait at the latest), logging in every kTryEvery,
// leaving at Login Success.
class CutAddresses : public BesideFlood {
 public:
  CutAddresses(int port, const DoorsWay& flood, int n, Clock::duration pause_from = 0s,
               Clock::duration pause_to = 0s)
      : BesideFlood(port, flood), addresses_(static_cast<size_t>(n)), pause_from_(pause_from), pause_to_(pause_to) {
    flood_.pause_between(pause_from, pause_to);
  }
  void begin(Clock::time_point t0, Clock::time_point end) override {
    BesideFlood::begin(t0, end);
    for (size_t i = 0; i < addresses_.size(); ++i) addresses_[i].opening.open(address(i), port_, kOpeningCuts, t0);
  }
  void step(Clock::time_point now) override {
    BesideFlood::step(now);
    for (size_t i = 0; i < addresses_.size(); ++i) {
      Address& a = addresses_[i];
      a.opening.step(now);
      if (!a.tries && (a.opening.all_ended() || now - t0_ >= kOpeningWait)) {
        const int64_t beats = (now - t0_ + kTryEvery - Clock::duration(1)) / kTryEvery;
        const TryWay way{login_way(address(i), kTrySilence, "Cut"), kTryEvery, 0ms, false};
        a.tries = std::make_unique<LoginTries>(static_cast<int>(i), t0_ + kTryEvery * beats, way);
      }
      if (a.tries) step_tries(*a.tries, now);
    }
  }
  void finish() override {
    BesideFlood::finish();
    for (Address& a : addresses_)
      if (a.tries) a.tries->stop();
  }
  void count(benchmark::UserCounters& c) const override {
    BesideFlood::count(c);
    int opening = 0, tries = 0, cut = 0, in = 0, cut_addresses = 0, never_in = 0, first_in_max = 0;
    double opening_ms = -1;
    for (const Address& a : addresses_) {
      opening += a.opening.ended();
      opening_ms = std::max(opening_ms, a.opening.ended_ms_max());
      const int made = a.tries ? static_cast<int>(a.tries->tries().size()) : 0;
      const int a_cut = a.tries ? a.tries->cut() : 0, first_in = a.tries ? a.tries->first_in() : 0;
      tries += made;
      cut += a_cut;
      cut_addresses += a_cut > 0 ? 1 : 0;
      never_in += first_in == 0 ? 1 : 0;
      first_in_max = std::max(first_in_max, first_in > 0 ? first_in : made + 1);
      if (a.tries)
        for (const LoginTries::Try& t : a.tries->tries()) in += t.in ? 1 : 0;
    }
    c["opening_cut"] = opening;
    c["opening_cut_ms_max"] = opening_ms;
    c["tries"] = tries;
    c["tries_cut"] = cut;
    c["tries_in"] = in;
    if (addresses_.size() == 1) {
      c["first_in_try"] = first_in_max;
    } else {
      c["addresses_cut"] = cut_addresses;
      c["addresses_never_in"] = never_in;
      c["first_in_try_max"] = first_in_max;
    }
    if (pause_to_ > pause_from_) count_parts(c);
  }

 private:
  struct Address {
    Unused opening;
    std::unique_ptr<LoginTries> tries;  // from the first beat after the opening's end
  };

  static uint32_t address(size_t i) { return kCutAddresses + static_cast<uint32_t>(i) + 1; }

  // tries_, cut_ and in_ of each part of the run: flood1 (before the
  // pause), pause and flood2 (after it), by the time each try began.
  void count_parts(benchmark::UserCounters& c) const {
    static constexpr const char* kParts[] = {"flood1", "pause", "flood2"};
    int tries[3] = {}, cut[3] = {}, in[3] = {};
    for (const Address& a : addresses_) {
      if (!a.tries) continue;
      for (const LoginTries::Try& t : a.tries->tries()) {
        const Clock::duration since = t.at - t0_;
        const int part = since < pause_from_ ? 0 : since < pause_to_ ? 1 : 2;
        ++tries[part];
        cut[part] += t.cut ? 1 : 0;
        in[part] += t.in ? 1 : 0;
      }
    }
    for (int k = 0; k < 3; ++k) {
      c[std::string("tries_") + kParts[k]] = tries[k];
      c[std::string("cut_") + kParts[k]] = cut[k];
      c[std::string("in_") + kParts[k]] = in[k];
    }
  }

  std::vector<Address> addresses_;
  Clock::duration pause_from_, pause_to_;
};

// slow_household: beside the flood, kSlowHouse players behind one address
// (kSlowHouseAddress), one connecting a second from kDoorsQuiet into the
// flood, each leaving at Login Success and trying no more. The first is
// slow: kSlowSilence from each connect to his Login Start, and a new try
// on each beat of kSlowEvery after a cut. The others log in kTrySilence
// after each connect, and try again at the next second after a cut.
class SlowHousehold : public BesideFlood {
 public:
  using BesideFlood::BesideFlood;
  void begin(Clock::time_point t0, Clock::time_point end) override {
    BesideFlood::begin(t0, end);
    for (int i = 0; i < kSlowHouse; ++i) {
      const bool slow = i == 0;
      const TryWay way{login_way(kSlowHouseAddress, slow ? kSlowSilence : kTrySilence, "Home"),
                       slow ? kSlowEvery : kTryEvery, 0ms, true};
      members_.push_back(std::make_unique<LoginTries>(i, t0 + kDoorsQuiet + kTryEvery * i, way));
    }
  }
  void step(Clock::time_point now) override {
    BesideFlood::step(now);
    for (const std::unique_ptr<LoginTries>& m : members_) step_tries(*m, now);
  }
  void finish() override {
    BesideFlood::finish();
    for (const std::unique_ptr<LoginTries>& m : members_) m->stop();
  }
  void count(benchmark::UserCounters& c) const override {
    BesideFlood::count(c);
    int fast_cut = 0, fast_tries_cut = 0, fast_in = 0;
    for (size_t i = 1; i < members_.size(); ++i) {
      fast_cut += members_[i]->cut() > 0 ? 1 : 0;
      fast_tries_cut += members_[i]->cut();
      fast_in += members_[i]->in() ? 1 : 0;
    }
    c["fast_members"] = static_cast<double>(members_.size() - 1);
    c["fast_cut"] = fast_cut;
    c["fast_tries_cut"] = fast_tries_cut;
    c["fast_in"] = fast_in;
    const LoginTries& slow = *members_.front();
    c["slow_tries"] = static_cast<double>(slow.tries().size());
    c["slow_tries_cut"] = slow.cut();
    c["slow_in"] = slow.in() ? 1 : 0;
  }

 private:
  std::vector<std::unique_ptr<LoginTries>> members_;  // the slow one first
};

// The flood of the rows beside a flood from fresh addresses: status
// requests for the _status rows, bare handshakes for the others.
const DoorsWay& fresh_flood(Kind kind) {
  const bool status = kind == Kind::cut_twice_status || kind == Kind::cut_twice10_status ||
                      kind == Kind::slow_household_status || kind == Kind::cut_twice_floods_status;
  return status ? kFreshStatus : kFreshLogin;
}

// The row's Extra; `crowd`, the row's attackers, whose counts it may follow.
std::unique_ptr<Extra> make_extra(Kind kind, const Packets& pk, int port, load_server::Proc& proc,
                                  const Crowd& crowd) {
  if (kind == Kind::stall) return std::make_unique<ChatStall>(pk, port, proc.pid);
  if (kind == Kind::door_flood) return std::make_unique<Door>(port);
  if (kind == Kind::crowd_churners || kind == Kind::dense_churners || kind == Kind::dense_setters ||
      kind == Kind::dense_resetters || kind == Kind::entry_setters || kind == Kind::array_setters ||
      kind == Kind::list_setters || kind == Kind::unkept_setters || kind == Kind::burst_resetters ||
      kind == Kind::name_cyclers || kind == Kind::wait_hangers)
    return std::make_unique<Joiners>(pk, port, true);
  if (kind == Kind::impostor) return std::make_unique<Impostors>(pk, port, 1, 100, 210ms);
  if (kind == Kind::impostors20) return std::make_unique<Impostors>(pk, port, 20, 40, 0ms);
  if (kind == Kind::inflating_churner) return std::make_unique<Joiners>(pk, port, false);
  if (kind == Kind::file_saves) return std::make_unique<Savers>(pk, port, proc);
  if (kind == Kind::friends_cycling)
    return std::make_unique<Friends>(pk, port, kCyclingFriends, kFriendStay, kFriendAway, kFriendStay + kFriendAway);
  if (kind == Kind::friends_together)
    return std::make_unique<Friends>(pk, port, kTogetherFriends, kTogetherStay, kTogetherAway, 0s);
  if (kind == Kind::big_frames) return std::make_unique<BigFrames>(port);
  if (kind == Kind::doors_40) return std::make_unique<Doors>(port, kDoors40);
  if (kind == Kind::doors_4_full) return std::make_unique<Doors>(port, kDoors4Full);
  if (kind == Kind::doors_64_pinged) return std::make_unique<Doors>(port, kDoors64Pinged);
  if (kind == Kind::doors_128_pinged) return std::make_unique<Doors>(port, kDoors128Pinged);
  if (kind == Kind::household_128) return std::make_unique<Doors>(port, kHousehold128);
  if (kind == Kind::doors_16_full) return std::make_unique<Doors>(port, kDoors16Full);
  if (kind == Kind::bare_newcomers) return std::make_unique<Doors>(port, kBareNewcomers);
  if (kind == Kind::bare_household) return std::make_unique<Doors>(port, kBareHousehold);
  if (kind == Kind::burst_16_full) return std::make_unique<Doors>(port, kBurst16Full);
  if (kind == Kind::busy_slow) return std::make_unique<Doors>(port, kBusySlow);
  if (kind == Kind::status_newcomers) return std::make_unique<Doors>(port, kStatusNewcomers);
  if (kind == Kind::status_newcomers512) return std::make_unique<Doors>(port, kStatusNewcomers512);
  if (kind == Kind::bare256_newcomers) return std::make_unique<Doors>(port, kBare256Newcomers);
  if (kind == Kind::fresh_idle) return std::make_unique<Doors>(port, kFreshIdle);
  if (kind == Kind::fresh_login) return std::make_unique<Doors>(port, kFreshLogin);
  if (kind == Kind::fresh_status) return std::make_unique<Doors>(port, kFreshStatus);
  if (kind == Kind::status_burst) return std::make_unique<Doors>(port, kStatusBurst);
  if (kind == Kind::cut_twice_bare || kind == Kind::cut_twice_status)
    return std::make_unique<CutAddresses>(port, fresh_flood(kind), 1);
  if (kind == Kind::cut_twice10_bare || kind == Kind::cut_twice10_status)
    return std::make_unique<CutAddresses>(port, fresh_flood(kind), kCutTen);
  if (kind == Kind::cut_twice_floods_bare || kind == Kind::cut_twice_floods_status)
    return std::make_unique<CutAddresses>(port, fresh_flood(kind), 1, kFloodOn, kFloodOn + kFloodOff);
  if (kind == Kind::slow_household_bare || kind == Kind::slow_household_status)
    return std::make_unique<SlowHousehold>(port, fresh_flood(kind));
  if (kind == Kind::cut_twice_burst) return std::make_unique<CutAddresses>(port, kStatusBurst, 1);
  if (kind == Kind::full_leavers) return std::make_unique<Arrivals>(pk, port, crowd.told_full);
  if (kind == Kind::household_40) return std::make_unique<Household>(pk, port);
  if (kind == Kind::status_repeat) return std::make_unique<StatusAskers>(port, false);
  if (kind == Kind::status_ping_repeat) return std::make_unique<StatusAskers>(port, true);
  if (kind == Kind::stall_friends) return std::make_unique<HeldDoor>(port, proc.pid);
  if (kind == Kind::large_clickers) return std::make_unique<Joiners>(pk, port, true);
  if (kind == Kind::set_leavers) return std::make_unique<Leavers>(pk, port);
  return std::make_unique<Extra>();
}

// Whether the densest tag of player_files is one a hotbar slot holds (else
// the files would load nothing into the slots).
bool dense_tag_fits() {
  const std::string p = player_files::dense_payload();
  return item_tag::tag_check(reinterpret_cast<const uint8_t*>(p.data()), p.size()) == item_tag::kOk;
}

// The saved world of a row at `dir`: region files enough for the honest
// player's walk over the run and his view at its end, and a file of the
// kind for each of the row's attackers.
bool write_saved_world(const std::string& dir, std::chrono::seconds run, int attackers, player_files::Kind file) {
  const double walk = kWalkSpeed * static_cast<double>(run.count());
  const int32_t last_column = static_cast<int32_t>(kSavedSpawnX + walk) / 16 + kView;
  const int32_t regions = std::max(kSavedRegionsMin, last_column / kRegionColumns + 1);
  const terrain_world::Spawn spawn{kSavedSpawnX, kSavedSpawnY, kSavedSpawnZ};
  if (!terrain_world::write_world(dir, regions, kRegionColumns, &spawn)) return false;
  for (int i = 0; i < attackers; ++i)
    if (player_files::write(dir, attacker_name(i), file) == 0) return false;
  return true;
}

// seen_tps_min and tps_off_max: each tps reply against the rate the player
// saw over the kRateWindow before it arrived.
void rate_counters(benchmark::UserCounters& c, const load_server::TpsWatch& tps, const play_client::TickRate& seen) {
  double seen_min = -1, off_max = -1;
  for (size_t i = 0; i < tps.samples.size(); ++i) {
    const double rate = seen.rate(tps.arrived[i] - kRateWindow, tps.arrived[i]);
    if (rate < 0) continue;
    seen_min = seen_min < 0 ? rate : std::min(seen_min, rate);
    off_max = std::max(off_max, std::fabs(tps.samples[i].tps - rate));
  }
  c["seen_tps_min"] = seen_min;
  c["tps_off_max"] = off_max;
}

void BM_Attack(benchmark::State& state, Kind kind) {
  const Attack& attack = kAttacks[static_cast<int>(kind)];
  for (auto _ : state) {
    const std::chrono::seconds run(
        std::max(load_server::env_seconds(kSecondsEnv, kDefaultSeconds), attack.min_seconds));
    if (attack.saved_world && !dense_tag_fits()) {
      state.SkipWithError("the densest tag does not fit a slot");
      return;
    }
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    auto prepare = [&](const std::string& dir) {
      const player_files::Kind file =
          kind == Kind::inflating_churner ? player_files::Kind::inflating : player_files::Kind::node_dense;
      const int files = together_row(kind) ? 0 : attack.clients;  // the leavers together start without one
      return (!attack.saved_world || write_saved_world(dir + "/world", run, files, file)) &&
             (kind != Kind::file_saves || Savers::write_files(dir + "/world")) &&
             (kind != Kind::set_leavers || Leavers::write_files(dir + "/world"));
    };
    if (!play_client::open_or_skip(state, pk, proc, port, kProperties, prepare)) return;
    Frames frames;
    if (!build_frames(pk, frames)) {
      state.SkipWithError("the attack's frames could not be built");
      return;
    }
    Honest honest(pk, port, attack.saved_world ? kSavedGround : kFlatGround);
    Crowd crowd(kind, pk, frames, port, attack.clients);
    const std::unique_ptr<Extra> extra = make_extra(kind, pk, port, proc, crowd);
    if (!honest.start() || !extra->connect()) {
      state.SkipWithError("the honest player or Chatter could not connect");
      return;
    }
    if (attack.joins_first)
      for (size_t i = 0; i < crowd.slots.size(); ++i) crowd.open(i);
    auto everyone = [&] {
      std::vector<play_client::Conn*> conns{&honest};
      crowd.add_to(conns);
      extra->add_to(conns);
      return conns;
    };
    const Clock::time_point join_end = Clock::now() + kJoinWait;
    auto all_in = [&] {
      return honest.confirmed() && honest.view_whole() && (!attack.joins_first || crowd.all_in()) && extra->in();
    };
    while (!all_in() && Clock::now() < join_end) play_client::pump(everyone(), proc, 10);
    if (!all_in()) {
      state.SkipWithError("not every player joined");
      return;
    }

    load_server::CpuSampler sampler(proc.pid, true);
    const Clock::time_point t0 = Clock::now(), end = t0 + run;
    crowd.end = end;
    for (size_t i = 0; i < crowd.slots.size(); ++i) crowd.next_open[i] = t0 + attack.stagger * static_cast<int>(i);
    honest.start_walk(t0);
    extra->begin(t0, end);
    load_server::TpsWatch tps(proc, kTpsEvery);
    for (Clock::time_point now = t0; now < end; now = Clock::now()) {
      play_client::pump(everyone(), proc, 1);
      now = Clock::now();
      honest.step(now, end - kAckWait);
      crowd.step(now);
      extra->step(now);
      tps.step(proc, now);
    }
    sampler.stop();
    const Clock::time_point stopped = Clock::now();
    crowd.finish(stopped);
    extra->finish();

    auto& c = state.counters;
    honest.count(c, stopped);
    c["tps_min"] = tps.tps_min();
    c["avg_tick_us_mean"] = tps.avg_us_mean();
    c["avg_tick_us_max"] = tps.avg_us_max();
    rate_counters(c, tps, honest.ticks());
    c["cpu_us_worst_50ms"] = sampler.worst_50ms_us();
    c["server_busy"] = sampler.us_per_tick() / 50000.0;
    const load_server::CpuSampler::Awake awake = sampler.awake(kStallMs);
    c["awake_ms_max"] = awake.longest_ms;
    c["awake_stalls"] = awake.over;
    const load_server::Memory mem = load_server::memory_of(proc.pid);
    c["rss_mb"] = mem.rss_kb / 1024.0;
    c["rss_peak_mb"] = mem.peak_kb / 1024.0;
    c["attack_connections"] = static_cast<double>(crowd.connections);
    c["attack_dropped"] = static_cast<double>(crowd.dropped);
    c["attack_sent"] = static_cast<double>(crowd.sent);
    c["attack_joins"] = static_cast<double>(crowd.joins);
    c["attack_joins_per_s"] = static_cast<double>(crowd.joins) / std::chrono::duration<double>(stopped - t0).count();
    c["attack_hangups"] = static_cast<double>(crowd.hangups);
    if (kind == Kind::large_pace) c["shown_ms_max"] = max_of(crowd.timed);
    if (kind == Kind::costly_leavers || together_row(kind)) {
      c["leaver_join_ms_p50"] = median(crowd.timed);
      c["leaver_join_ms_max"] = max_of(crowd.timed);
    }
    if (together_row(kind)) {
      const Together& t = crowd.together;
      c["closer_rounds"] = static_cast<double>(t.closer_rounds);
      c["closer_checked"] = static_cast<double>(t.closer_checked);
      c["closer_sets_lost"] = static_cast<double>(t.closer_lost);
      c["closer_join_ms_max"] = max_of(t.closer_join_ms);
    }
    if (kind == Kind::address_cyclers) {
      int64_t most = 0;
      for (const auto& [address, n] : crowd.joins_from) most = std::max(most, n);
      c["joins_per_address_s_max"] = static_cast<double>(most) / std::chrono::duration<double>(stopped - t0).count();
    }
    extra->count(c);
    stop_server(c, proc);
  }
}
BENCHMARK_CAPTURE(BM_Attack, none, Kind::none)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, half_closers, Kind::half_closers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, inflaters, Kind::inflaters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, jumpers, Kind::jumpers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, creative_nbt, Kind::creative_nbt)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, churners, Kind::churners)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, stall, Kind::stall)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, door_flood, Kind::door_flood)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, clickers, Kind::clickers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, crowd_churners, Kind::crowd_churners)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, inflating_churner, Kind::inflating_churner)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, dense_churners, Kind::dense_churners)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, dense_setters, Kind::dense_setters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, dense_resetters, Kind::dense_resetters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, entry_setters, Kind::entry_setters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, array_setters, Kind::array_setters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, list_setters, Kind::list_setters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, unkept_setters, Kind::unkept_setters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, file_saves, Kind::file_saves)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, burst_resetters, Kind::burst_resetters)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, name_cyclers, Kind::name_cyclers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, wait_hangers, Kind::wait_hangers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, impostor, Kind::impostor)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, impostors20, Kind::impostors20)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, friends_cycling, Kind::friends_cycling)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, friends_together, Kind::friends_together)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, big_frames, Kind::big_frames)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, address_cyclers, Kind::address_cyclers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, clickers36, Kind::clickers36)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, large_pace, Kind::large_pace)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, large_clickers, Kind::large_clickers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, set_leavers, Kind::set_leavers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, costly_leavers, Kind::costly_leavers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, costly_together, Kind::costly_together)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, costly_together62, Kind::costly_together62)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, full_leavers, Kind::full_leavers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, quiet_together, Kind::quiet_together)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, doors_40, Kind::doors_40)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, doors_4_full, Kind::doors_4_full)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, doors_64_pinged, Kind::doors_64_pinged)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, doors_128_pinged, Kind::doors_128_pinged)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, household_128, Kind::household_128)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, doors_16_full, Kind::doors_16_full)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, bare_newcomers, Kind::bare_newcomers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, bare_household, Kind::bare_household)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, status_newcomers, Kind::status_newcomers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, status_newcomers512, Kind::status_newcomers512)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, bare256_newcomers, Kind::bare256_newcomers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, fresh_idle, Kind::fresh_idle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, fresh_login, Kind::fresh_login)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, fresh_status, Kind::fresh_status)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, status_burst, Kind::status_burst)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice_bare, Kind::cut_twice_bare)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice_status, Kind::cut_twice_status)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice10_bare, Kind::cut_twice10_bare)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice10_status, Kind::cut_twice10_status)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, slow_household_bare, Kind::slow_household_bare)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, slow_household_status, Kind::slow_household_status)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice_floods_bare, Kind::cut_twice_floods_bare)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice_floods_status, Kind::cut_twice_floods_status)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, cut_twice_burst, Kind::cut_twice_burst)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, burst_16_full, Kind::burst_16_full)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, busy_slow, Kind::busy_slow)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, household_40, Kind::household_40)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, status_repeat, Kind::status_repeat)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, status_ping_repeat, Kind::status_ping_repeat)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Attack, stall_friends, Kind::stall_friends)->Iterations(1)->Unit(benchmark::kSecond);

// ---- one join, one leave ----

constexpr int kJoinRounds = 20;            // after one round of warm-up
constexpr int32_t kVisitColumns = 4;       // one region file of 4 x 4 stored chunks
constexpr int32_t kVisitSpawn = 40;        // x and z: the middle of the stored chunks
constexpr int32_t kVisitView = 2;          // the smallest view distance: 5 x 5 columns
constexpr const char* kVisitProperties = "max-players=32\ngamemode=creative\nview-distance=2\n";
constexpr const char* kVisitor = "Visitor";
constexpr const char* kServerThread = "svis";  // the name the server thread gives itself
constexpr auto kIdleSettle = 1s;
constexpr auto kIdleSpan = 1s;  // one whole period of the once-a-second work (time update, frame cache prune)
constexpr auto kEventWait = 10s;  // a join or a leave not seen by then ends the rounds
constexpr auto kQuietAfter = 250ms, kQuietSpan = 100ms;
constexpr auto kQuietMax = 3s;
constexpr double kQuietSlackNs = 200e3;

enum class FileKind { fresh, node_dense, game_made };

// A player at the spawn: in once his whole view is held; counts the
// player_remove packets he gets.
class Viewer : public play_client::Conn {
 public:
  Viewer(const Packets& pk, std::string name, int port) : Conn(pk, std::move(name), port) {}
  bool in() const { return confirmed() && held_.whole({kVisitSpawn >> 4, kVisitSpawn >> 4}, kVisitView); }
  int64_t removes() const { return removes_; }

 private:
  void on_play(int32_t id, std::string_view body) override {
    if (!held_.on_play(pk_, id, body) && id == pk_.id(SemId::play_toClient_player_remove)) ++removes_;
  }

  play_client::Held held_;
  int64_t removes_ = 0;
};

// Polls until `done` holds or `wait` has passed; whether it holds.
template <typename Done>
bool pump_until(const std::vector<play_client::Conn*>& conns, load_server::Proc& proc, Clock::duration wait,
                Done done) {
  const Clock::time_point until = Clock::now() + wait;
  while (!done() && Clock::now() < until) play_client::pump(conns, proc, 5);
  return done();
}

// The server thread's CPU time against wall time, both in ns.
struct ThreadClock {
  pid_t pid, tid;
  double idle = 0;  // CPU ns per wall ns with nothing happening, as last measured

  struct Mark {
    int64_t cpu;
    Clock::time_point at;
  };
  Mark mark() const { return {load_server::thread_cpu_ns(pid, tid), Clock::now()}; }
  // Polls for kIdleSpan with nothing happening and takes the idle share
  // from it: the machine's other load moves it, so it is taken afresh
  // before each join.
  void measure_idle(const std::vector<play_client::Conn*>& conns, load_server::Proc& proc) {
    const Mark from = mark();
    pump_until(conns, proc, kIdleSpan, [] { return false; });
    const Mark to = mark();
    idle = static_cast<double>(to.cpu - from.cpu) / std::chrono::duration<double, std::nano>(to.at - from.at).count();
  }
  // CPU ms since the mark beyond the idle share of the wall time.
  double ms_since(const Mark& m) const {
    const Mark now = mark();
    const double wall = std::chrono::duration<double, std::nano>(now.at - m.at).count();
    return (static_cast<double>(now.cpu - m.cpu) - idle * wall) / 1e6;
  }
  // Polls at least kQuietAfter, then until the last kQuietSpan used no
  // more than the idle share and kQuietSlackNs (kQuietMax at most).
  void wait_quiet(const std::vector<play_client::Conn*>& conns, load_server::Proc& proc) const {
    const Clock::time_point from = Clock::now();
    std::deque<Mark> marks;
    for (;;) {
      play_client::pump(conns, proc, 5);
      marks.push_back(mark());
      while (marks.size() > 1 && marks.back().at - marks[1].at >= kQuietSpan) marks.pop_front();
      const Clock::time_point now = marks.back().at;
      if (now - from >= kQuietMax) return;
      if (now - from < kQuietAfter || now - marks.front().at < kQuietSpan) continue;
      const double wall = std::chrono::duration<double, std::nano>(now - marks.front().at).count();
      if (static_cast<double>(marks.back().cpu - marks.front().cpu) <= idle * wall + kQuietSlackNs) return;
    }
  }
};

void BM_JoinLeave(benchmark::State& state, FileKind file) {
  for (auto _ : state) {
    if (!dense_tag_fits()) {
      state.SkipWithError("the densest tag does not fit a slot");
      return;
    }
    Packets pk;
    int port = 0;
    load_server::Proc proc;
    uint64_t file_bytes = 0;
    std::string path;
    auto prepare = [&](const std::string& dir) {
      const std::string world = dir + "/world";
      const terrain_world::Spawn spawn{kVisitSpawn, kSavedSpawnY, kVisitSpawn};
      if (!terrain_world::write_world(world, 1, kVisitColumns, &spawn)) return false;
      path = world + "/playerdata/" + player_files::uuid_text(kVisitor) + ".dat";
      if (file == FileKind::fresh) return true;
      const player_files::Kind kind =
          file == FileKind::node_dense ? player_files::Kind::node_dense : player_files::Kind::game_made;
      file_bytes = player_files::write(world, kVisitor, kind);
      return file_bytes > 0;
    };
    if (!play_client::open_or_skip(state, pk, proc, port, kVisitProperties, prepare)) return;
    Viewer keeper(pk, "Keeper", port);
    const std::vector<play_client::Conn*> alone{&keeper};
    if (!keeper.start() || !pump_until(alone, proc, kJoinWait, [&] { return keeper.in(); })) {
      state.SkipWithError("the staying player did not join");
      return;
    }
    ThreadClock clock{proc.pid, load_server::thread_named(proc.pid, kServerThread)};
    if (clock.tid < 0) {
      state.SkipWithError("no server thread named svis");
      return;
    }
    pump_until(alone, proc, kIdleSettle, [] { return false; });

    std::vector<double> joins, leaves, walls, idles;
    for (int round = 0; round <= kJoinRounds; ++round) {
      clock.measure_idle(alone, proc);  // for the join and the leave that follows
      auto visitor = std::make_unique<Viewer>(pk, kVisitor, port);
      const std::vector<play_client::Conn*> both{&keeper, visitor.get()};
      const ThreadClock::Mark join_from = clock.mark();
      if (!visitor->start() || !pump_until(both, proc, kEventWait, [&] { return visitor->in(); })) break;
      const double wall = ms_between(join_from.at, Clock::now());
      clock.wait_quiet(both, proc);
      const double join = clock.ms_since(join_from);

      const int64_t removes = keeper.removes();
      const ThreadClock::Mark leave_from = clock.mark();
      visitor.reset();
      if (!pump_until(alone, proc, kEventWait, [&] { return keeper.removes() > removes; })) break;
      clock.wait_quiet(alone, proc);
      const double leave = clock.ms_since(leave_from);
      if (round == 0) continue;  // the first opens files and fills caches
      joins.push_back(join);
      leaves.push_back(leave);
      walls.push_back(wall);
      idles.push_back(clock.idle);
    }

    auto& c = state.counters;
    c["join_ms_p50"] = median(joins);
    c["join_ms_max"] = max_of(joins);
    c["leave_ms_p50"] = median(leaves);
    c["leave_ms_max"] = max_of(leaves);
    c["join_wall_ms_p50"] = median(walls);
    c["idle_us_per_s"] = median(idles) * 1e6;
    c["rounds"] = static_cast<double>(joins.size());
    c["file_kb"] = static_cast<double>(file_bytes) / 1024.0;
    std::error_code error;
    const uintmax_t end_bytes = std::filesystem::file_size(path, error);
    c["file_kb_end"] = error ? -1 : static_cast<double>(end_bytes) / 1024.0;
    stop_server(c, proc);
  }
}
BENCHMARK_CAPTURE(BM_JoinLeave, fresh, FileKind::fresh)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JoinLeave, node_dense, FileKind::node_dense)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JoinLeave, game_made, FileKind::game_made)->Iterations(1)->Unit(benchmark::kSecond);

// The process's resident memory now and its peak since the last reset, in
// KiB (/proc/self/status); a reset (5 into clear_refs) sets the peak to now.
int64_t status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kib = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) kib = std::strtoll(line + n + 1, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

enum class FileOp { read, write };

// BM_PlayerFile/<file>_<op>: the player-file worker's CPU for one join's
// read (read_inventory) or one leave's write (write_file patching the same
// file, the inventory as the read gave it) of the player_files kind, called
// here as the worker calls them, without a server; CPU is this thread's
// time per call. Counters: file_kb (gzipped) and doc_mb (inflated) of the
// file written before, doc_mb_end of the file after the calls (a write that
// kept growing it would show), and peak_mb, the most the process's resident
// memory grew over the calls. glibc's heap shapes these rows: a large block
// freed raises its thresholds, so a row after one that frees large blocks
// may find pages already mapped that a row run alone faults in.
void BM_PlayerFile(benchmark::State& state, player_files::Kind kind, FileOp op) {
  terrain_world::TempWorld world(1);
  const uint64_t file_bytes = player_files::write(world.dir, kVisitor, kind);
  mc_version::Version version;
  mc_version::version_empty(version);
  mc_registry::Registry registry{};
  if (file_bytes == 0 || !mc_versions::version_by_protocol(sv_core::kProtocol, version)) {
    state.SkipWithError("no file or no version");
    return;
  }
  version.ops.registry(registry);
  sv_persist_player::Player player;
  player.name = kVisitor;
  player.folder = world.dir + "/playerdata";
  player.path = player.folder + "/" + player_files::uuid_text(kVisitor) + ".dat";
  player.registry = &registry;
  player.x = player.z = 8.5;
  player.y = 70;
  sv_persist_player::FileInventory read;
  sv_persist_player::read_inventory(player.path, registry, read);
  for (int32_t k = 0; k < sv_inventory::kSlots; ++k) {
    player.items[k] = read.items[k];
    player.counts[k] = read.counts[k];
    uint64_t len = 0;
    const uint8_t* tag = item_tag::tag_payload(read.tags[k], len);
    if (tag != nullptr) player.tags[k].assign(reinterpret_cast<const char*>(tag), len);
  }
  sv_persist_player::inventory_free(read);
  constexpr uint64_t kHotbarMask = uint64_t{0x1FF} << sv_inventory::kHotbarFirst;
  if (read.file != sv_persist_player::FileState::read || (read.named & kHotbarMask) != kHotbarMask) {
    state.SkipWithError("the file's inventory was not read");
    return;
  }
  const int64_t rss_before = status_kib("VmRSS:");
  reset_peak();
  bool ok = true;
  for (auto _ : state) {
    if (op == FileOp::read) {
      sv_persist_player::FileInventory inventory;
      sv_persist_player::read_inventory(player.path, registry, inventory);
      ok = ok && inventory.file == sv_persist_player::FileState::read;
      sv_persist_player::inventory_free(inventory);
    } else {
      ok = ok && sv_persist_player::write_file(player) == sv_persist_player::Written::ok;
    }
  }
  if (!ok) state.SkipWithError("a call failed");
  state.counters["peak_mb"] = static_cast<double>(status_kib("VmHWM:") - rss_before) / 1024.0;
  sv_persist_player::ReadWork end;
  sv_persist_player::read_inventory(player.path, registry, read, sv_persist_player::kInflateLimit, &end);
  sv_persist_player::inventory_free(read);
  state.counters["doc_mb_end"] = static_cast<double>(end.document) / (1024.0 * 1024.0);
  state.counters["file_kb"] = static_cast<double>(file_bytes) / 1024.0;
  state.counters["doc_mb"] = static_cast<double>(player_files::document(kind).size()) / (1024.0 * 1024.0);
}
BENCHMARK_CAPTURE(BM_PlayerFile, node_dense_read, player_files::Kind::node_dense, FileOp::read)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerFile, node_dense_write, player_files::Kind::node_dense, FileOp::write)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerFile, game_made_read, player_files::Kind::game_made, FileOp::read)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerFile, game_made_write, player_files::Kind::game_made, FileOp::write)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerFile, inflating_read, player_files::Kind::inflating, FileOp::read)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerFile, inflating_write, player_files::Kind::inflating, FileOp::write)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
