% Review cases of the module frame; exits non-zero on the first failure.
1;
function n = open_count(path)
  % How many of this process's descriptors refer to path.
  [~, out] = system(sprintf('ls -l /proc/%d/fd 2>/dev/null', getpid()));
  n = numel(strfind(out, path));
end

% A deprecation warning raised as an error (warning('error', id)) still
% ends the call with the environment and model freed: a log file the
% environment opened is closed again.
m.A = sparse([1 1]); m.obj = [1 1]; m.rhs = 1;
m.genconsin = struct('xvar', 1, 'yvar', 2);
logfile = [tempname() '.log'];
params = struct('LogFile', logfile, 'LogToConsole', 0);
state = warning('query', 'kestrum:Deprecated');
warning('error', 'kestrum:Deprecated');
calls = {@() kestrum(m, params), @() kestrum_iis(m, params), @() kestrum_relax(m, params), ...
         @() kestrum_presolve(m, params), @() kestrum_write(m, [tempname() '.lp'], params), ...
         @() kestrum_feasrelax(m, 0, false, struct(), params)};
for i = 1:numel(calls)
  ksm_expect_error(calls{i}, 'kestrum:Deprecated', 'Using general function constraints (SIN)');
  ksm_check(open_count(logfile) == 0, 'call %d left its log file open', i);
end
warning(state.state, 'kestrum:Deprecated');
delete(logfile);

% An IIS result file whose name is longer than the library's fixed text
% buffers is written under its whole name.
infeasible = struct('A', sparse([1; 1]), 'rhs', [1; 2], 'sense', '=');
folder = tempname(); mkdir(folder);
sub = repmat('d', 1, 200);
mkdir(fullfile(folder, sub)); mkdir(fullfile(folder, sub, sub));
name = fullfile(folder, sub, sub, [repmat('f', 1, 100) '.ilp']);
out = evalc('r = kestrum_iis(infeasible, struct(''ResultFile'', name, ''OutputFlag'', 0));');
ksm_check(r.minimal, 'IIS not minimal');
ksm_check(!isempty(strfind(out, ['Writing result file ''' name ''''])), 'no console line: %s', out);
ksm_check(exist(name, 'file') == 2, 'result file of %d characters not written', numel(name));
confirm_recursive_rmdir(false);
rmdir(folder, 's');

% The basis vectors' own messages.
b.A = sparse([1 1]); b.obj = [1 1]; b.rhs = 1;
cases = {'vbasis', 'x', 'model.vbasis must be a dense double vector';
         'vbasis', [0 0 0], 'Incorrect size(model.vbasis)';
         'cbasis', 'x', 'model.cbasis must be dense double vector';
         'cbasis', [0 0], 'Incorrect size(model.cbasis)'};
for i = 1:rows(cases)
  m = b;
  m.(cases{i, 1}) = cases{i, 2};
  ksm_expect_error(@() kestrum(m), 'kestrum:BadInput', cases{i, 3});
end

% Presolve that proves a model infeasible gives no presolved model: the
% call fails with the module's own text, without a library code.
m = struct('A', sparse(1), 'obj', 1, 'rhs', -1);
ksm_expect_error(@() kestrum_presolve(m, struct('OutputFlag', 0)), 'kestrum:Error', ...
                 'Kestrum error: Could not create presolved model');

% Every iteration count of a solved LP is in the result, after the other
% counts and before isconvex.
m = struct('A', sparse([6 4; 1 2]), 'obj', [-5 -4], 'rhs', [24 6]);
r = kestrum(m, struct('OutputFlag', 0));
f = fieldnames(r)';
tail = {'itercount', 'baritercount', 'nlbaritercount', 'nodecount', 'maxvio', 'pdhgitercount', 'isconvex'};
ksm_check(numel(f) >= numel(tail) && isequal(f(end - numel(tail) + 1:end), tail), ...
          'result tail: %s', strjoin(f, ' '));
ksm_check(r.pdhgitercount == 0, 'pdhgitercount of a simplex solve: %g', r.pdhgitercount);

% A 1-based index whose 0-based value lies below the 32-bit range is
% refused with the field's own message instead of wrapping around.
low = -2147483648;
b = struct('A', sparse([1 1]), 'obj', [1 1], 'rhs', 1);
cases = {'genconmax', struct('resvar', low, 'vars', 2), 'genconmax(1).resvar must be a double scalar';
         'genconmax', struct('resvar', 1, 'vars', [2 low]), 'genconmax(1).vars must be a double vector';
         'quadcon', struct('Qrow', low, 'Qcol', 1, 'Qval', 1, 'q', [0 0], 'rhs', 1), ...
         'In model.quadcon(1) all of Qrow, Qcol and Qval must be dense real vectors';
         'sos', struct('type', 1, 'index', [1 low]), 'model.sos(1).index must be a dense double vector';
         'pwlobj', struct('var', low, 'x', [0 1], 'y', [0 1]), 'model.pwlobj(1).var must be a dense double scalar';
         'nlcon', struct('opcode', [2 1], 'data', [0 1], 'parent', [0 low], 'rhs', 1), ...
         'nlcon(1).parent must be a double vector';
         'nlobj', struct('opcode', [2 1], 'data', [0 1], 'parent', [0 low]), ...
         'model.nlobj.parent must be a dense double vector'};
for i = 1:rows(cases)
  m = b;
  m.(cases{i, 1}) = cases{i, 2};
  ksm_expect_error(@() kestrum(m, struct('OutputFlag', 0)), 'kestrum:BadInput', cases{i, 3});
end
